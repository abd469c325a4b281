#include "app/ini_syntax.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "app/ini_store.h"

namespace kwz {

namespace {

// ASCII letters and the Cyrillic lower-case letters of code page 866.
unsigned char IniUpper(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - ('a' - 'A'));
  if (c >= 0xA0 && c <= 0xAF) return static_cast<unsigned char>(c - 0x20);
  if (c >= 0xE0 && c <= 0xEF) return static_cast<unsigned char>(c - 0x50);
  return c;
}

}  // namespace

std::string MakeIniPath(const std::string& programPath) {
  const size_t dot = programPath.rfind('.');
  const size_t slash = programPath.rfind('/');
  size_t cut = programPath.size();
  if (dot != std::string::npos && (slash == std::string::npos || slash < dot)) cut = dot;
  return programPath.substr(0, cut) + ".ini";
}

size_t IniNameMatch(const char* text, const char* name) {
  size_t n = 0;
  while (text[n] != 0 && IniUpper(static_cast<unsigned char>(text[n])) ==
                             IniUpper(static_cast<unsigned char>(name[n]))) {
    ++n;
  }
  return n;
}

namespace ini {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

const char* SkipBlanks(const char* text) {
  while (IsBlank(*text)) ++text;
  return text;
}

bool IsSectionHeader(const char* text, const char* section) {
  if (*text != '[') return false;
  text = SkipBlanks(text + 1);
  const size_t length = std::strlen(section);
  if (IniNameMatch(text, section) != length) return false;
  return *SkipBlanks(text + length) == ']';
}

const char* MatchKey(const char* text, const char* key) {
  const size_t length = std::strlen(key);
  if (IniNameMatch(text, key) != length) return nullptr;
  text = SkipBlanks(text + length);
  if (*text != '=') return nullptr;
  return SkipBlanks(text + 1);
}

std::optional<std::vector<std::string>> ReadLines(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "r"),
                                                        &std::fclose);
  if (!file) return std::nullopt;
  std::vector<std::string> lines;
  std::string line;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    for (size_t i = 0; i < got; ++i) {
      line.push_back(buffer[i]);
      if (buffer[i] == '\n') {
        lines.push_back(std::move(line));
        line.clear();
      }
    }
  }
  if (std::ferror(file.get())) return std::nullopt;
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

}  // namespace ini
}  // namespace kwz
