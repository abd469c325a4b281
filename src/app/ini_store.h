// A small reader and writer for the INI file beside the program.
//
// Syntax, one line at a time (only the first 255 characters of a line count):
//   [ Section ]          blanks (space, tab, CR) allowed around the name
//   Key = value ; note   the value ends at ';', LF or CR; trailing blanks removed
// Names compare case-insensitively (ASCII and the Cyrillic letters of code
// page 866). Only the first header of a section and, within it, the first
// matching key count.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kwz {

struct IniFile {
  std::string path;
  // Writes one line of the new file; replaceable so that tests can make a
  // write fail part-way. Returns false on failure.
  std::function<bool(std::FILE*, const std::string&)> writeLine;
};

// The program path with its extension replaced by "ini" (the text up to the
// last '.', unless there is none or a '/' follows it).
std::string MakeIniPath(const std::string& programPath);

// Number of leading characters of text equal to those of name after
// upper-casing; stops at the first difference or the end of either text.
size_t IniNameMatch(const char* text, const char* name);

// One section of the INI file, read in one pass: the file's text is kept
// once and the lines of the section are found in it. A file larger than
// 1 MB is not read at all (every key then gives its default).
class IniSectionText {
 public:
  IniSectionText(const IniFile& ini, const char* section);

  // The raw value of key: the rest of its first key line after '=' and its
  // blanks, or nothing when the key is missing or its line ends at '='.
  std::optional<std::string> RawValue(const char* key) const;
  // True when the file was too large to be read.
  bool tooLarge() const { return tooLarge_; }

 private:
  std::string text_;
  std::vector<std::pair<size_t, size_t>> lines_;  // start and length of the section's lines
  bool tooLarge_ = false;
};

// The value of key in section, or def; at most outSize - 1 characters plus a
// terminator go to out. Returns the bytes placed in out, terminator included.
size_t IniReadString(const IniSectionText& section, const char* key, const char* def, char* out,
                     size_t outSize);
// "0", "NO", "Off", "FALSE" give 0; "1", "YES", "On", "TRUE" give 1; other text gives def.
int IniReadBool(const IniSectionText& section, const char* key, int def);
// The decimal integer at the start of the value; def when missing or not a number.
int IniReadInt(const IniSectionText& section, const char* key, int def);

// The same, each reading the file on its own.
size_t IniReadString(const IniFile& ini, const char* section, const char* key, const char* def,
                     char* out, size_t outSize);
int IniReadBool(const IniFile& ini, const char* section, const char* key, int def);
int IniReadInt(const IniFile& ini, const char* section, const char* key, int def);

// Rewrites the file with the key set, keeping every other line. Returns 1 on
// success, 0 on failure, in which case the file is unchanged. A file larger
// than 1 MB is not rewritten. When the INI path is a symbolic link, the file
// it points to is rewritten and the link stays.
int IniWriteString(const IniFile& ini, const char* section, const char* key, const char* value);
int IniWriteInt(const IniFile& ini, const char* section, const char* key, int value);

}  // namespace kwz
