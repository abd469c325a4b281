// Reading values from the INI file. Every problem gives the caller's default.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>

#include "app/decimal.h"
#include "app/ini_store.h"
#include "app/ini_syntax.h"
#include "app/text_case.h"

namespace kwz {

namespace {

// Only this many characters of a line are looked at.
constexpr size_t LineLimit = 255;

// Copies at most outSize - 1 bytes and a terminator. For example, length 10 into outSize 4 copies
// 3 bytes and returns 4. With outSize 0 nothing is placed and 0 is returned.
size_t CopyOut(const char* text, size_t length, char* out, size_t outSize) {
  if (outSize == 0) return 0;
  if (length > outSize - 1) length = outSize - 1;
  std::memcpy(out, text, length);
  out[length] = 0;
  return length + 1;
}

}  // namespace

// A file that is too large or cannot be read leaves text_ empty, so no line is recorded and every
// key gives its default.
IniSectionText::IniSectionText(const IniFile& ini, const char* section) {
  tooLarge_ = ini::ReadText(ini.path, text_) == ini::ReadStatus::TooLarge;
  bool inSection = false;
  size_t start = 0;
  while (start < text_.size()) {
    size_t end = text_.find('\n', start);
    end = end == std::string::npos ? text_.size() : end + 1;
    // Lines are cut to LineLimit only for matching; the stored offset and length cover the whole
    // line, line feed included.
    const std::string line = text_.substr(start, std::min(end - start, LineLimit));
    const char* text = ini::SkipBlanks(line.c_str());
    if (!inSection) {
      inSection = ini::IsSectionHeader(text, section);
    } else if (*text == '[') {
      // A line starting with '[' after blanks ends the section, even if it names the same section
      // again.
      break;
    } else {
      lines_.emplace_back(start, end - start);
    }
    start = end;
  }
}

std::optional<std::string> IniSectionText::RawValue(const char* key) const {
  // A key line with an empty value is passed over, so a later line with the same key can still
  // supply the value.
  for (const auto& [start, length] : lines_) {
    const std::string line = text_.substr(start, std::min(length, LineLimit));
    const char* value = ini::MatchKey(ini::SkipBlanks(line.c_str()), key);
    // A key line that ends right after '=' does not count.
    if (value != nullptr && *value != 0) return std::string(value);
  }
  return std::nullopt;
}

size_t IniReadString(const IniSectionText& section, const char* key, const char* def, char* out,
                     size_t outSize) {
  const auto raw = section.RawValue(key);
  if (!raw) return CopyOut(def, std::strlen(def), out, outSize);
  // The value ends at a comment or the line end; trailing white space goes.
  size_t length = std::strcspn(raw->c_str(), ";\n\r");
  while (length > 0 && std::isspace(static_cast<unsigned char>((*raw)[length - 1]))) --length;
  // A value that is blank up to its comment counts as missing.
  if (length == 0) return CopyOut(def, std::strlen(def), out, outSize);
  return CopyOut(raw->c_str(), length, out, outSize);
}

int IniReadBool(const IniSectionText& section, const char* key, int def) {
  char value[64];
  // A missing key reads as "1" or "0", so a def such as 5 then yields 1. Values longer than 63
  // bytes are cut.
  IniReadString(section, key, def ? "1" : "0", value, sizeof value);
  for (const char* word : {"0", "NO", "Off", "FALSE"}) {
    if (EqualsIgnoringCase(value, word)) return 0;
  }
  for (const char* word : {"1", "YES", "On", "TRUE"}) {
    if (EqualsIgnoringCase(value, word)) return 1;
  }
  return def;
}

int IniReadInt(const IniSectionText& section, const char* key, int def) {
  char defText[32];
  // The default is written out as text so that a missing key parses back to def.
  std::snprintf(defText, sizeof defText, "%d", def);
  char value[64];
  IniReadString(section, key, defText, value, sizeof value);
  int result = def;
  ReadLeadingInt(value, result);
  return result;
}

size_t IniReadString(const IniFile& ini, const char* section, const char* key, const char* def,
                     char* out, size_t outSize) {
  // Each call builds its own IniSectionText and so reads the file again.
  return IniReadString(IniSectionText(ini, section), key, def, out, outSize);
}

int IniReadBool(const IniFile& ini, const char* section, const char* key, int def) {
  return IniReadBool(IniSectionText(ini, section), key, def);
}

int IniReadInt(const IniFile& ini, const char* section, const char* key, int def) {
  return IniReadInt(IniSectionText(ini, section), key, def);
}

}  // namespace kwz
