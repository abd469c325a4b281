// Reading values from the INI file. Every problem gives the caller's default.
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

// The raw value of key in section: the rest of the key line after '=' and
// its blanks, or nothing when the file, the section or the key is missing.
std::optional<std::string> FindRawValue(const std::string& path, const char* section,
                                        const char* key) {
  const auto lines = ini::ReadLines(path);
  if (!lines) return std::nullopt;
  bool inSection = false;
  for (const std::string& whole : *lines) {
    const std::string line = whole.substr(0, LineLimit);
    const char* text = ini::SkipBlanks(line.c_str());
    if (!inSection) {
      inSection = ini::IsSectionHeader(text, section);
      continue;
    }
    if (*text == '[') return std::nullopt;
    const char* value = ini::MatchKey(text, key);
    // A key line that ends right after '=' does not count.
    if (value != nullptr && *value != 0) return std::string(value);
  }
  return std::nullopt;
}

size_t CopyOut(const char* text, size_t length, char* out, size_t outSize) {
  if (outSize == 0) return 0;
  if (length > outSize - 1) length = outSize - 1;
  std::memcpy(out, text, length);
  out[length] = 0;
  return length + 1;
}

}  // namespace

size_t IniReadString(const IniFile& ini, const char* section, const char* key, const char* def,
                     char* out, size_t outSize) {
  const auto raw = FindRawValue(ini.path, section, key);
  if (!raw) return CopyOut(def, std::strlen(def), out, outSize);
  // The value ends at a comment or the line end; trailing white space goes.
  size_t length = std::strcspn(raw->c_str(), ";\n\r");
  while (length > 0 && std::isspace(static_cast<unsigned char>((*raw)[length - 1]))) --length;
  if (length == 0) return CopyOut(def, std::strlen(def), out, outSize);
  return CopyOut(raw->c_str(), length, out, outSize);
}

int IniReadBool(const IniFile& ini, const char* section, const char* key, int def) {
  char value[64];
  IniReadString(ini, section, key, def ? "1" : "0", value, sizeof value);
  for (const char* word : {"0", "NO", "Off", "FALSE"}) {
    if (EqualsIgnoringCase(value, word)) return 0;
  }
  for (const char* word : {"1", "YES", "On", "TRUE"}) {
    if (EqualsIgnoringCase(value, word)) return 1;
  }
  return def;
}

int IniReadInt(const IniFile& ini, const char* section, const char* key, int def) {
  char defText[32];
  std::snprintf(defText, sizeof defText, "%d", def);
  char value[64];
  IniReadString(ini, section, key, defText, value, sizeof value);
  int result = def;
  ReadLeadingInt(value, result);
  return result;
}

}  // namespace kwz
