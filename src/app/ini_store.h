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
#include <string>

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

// The value of key in section, or def; at most outSize - 1 characters plus a
// terminator go to out. Returns the bytes placed in out, terminator included.
size_t IniReadString(const IniFile& ini, const char* section, const char* key, const char* def,
                     char* out, size_t outSize);
// "0", "NO", "Off", "FALSE" give 0; "1", "YES", "On", "TRUE" give 1; other text gives def.
int IniReadBool(const IniFile& ini, const char* section, const char* key, int def);
// The decimal integer at the start of the value; def when missing or not a number.
int IniReadInt(const IniFile& ini, const char* section, const char* key, int def);

// Rewrites the file with the key set, keeping every other line. Returns 1 on
// success, 0 on failure, in which case the file is unchanged.
int IniWriteString(const IniFile& ini, const char* section, const char* key, const char* value);
int IniWriteInt(const IniFile& ini, const char* section, const char* key, int value);

}  // namespace kwz
