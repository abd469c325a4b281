/*
 * Parses INI lines and loads INI files. IniUpper and IniNameMatch give a case-blind prefix
 * compare, which IsSectionHeader and MatchKey apply after SkipBlanks steps past spaces, tabs and
 * CRs. ReadText loads a whole file up to MaxFileBytes, and ReadLines splits that text at line
 * feeds.
 */
#include "app/ini_syntax.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "app/ini_store.h"
#include "platform/file_open.h"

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

// The cut is at the last '.' only when it comes after the last '/'. So "/opt/kwz" gives
// "/opt/kwz.ini", and "/a.b/kwz" gives "/a.b/kwz.ini".
std::string MakeIniPath(const std::string& programPath) {
  const size_t dot = programPath.rfind('.');
  const size_t slash = programPath.rfind('/');
  size_t cut = programPath.size();
  if (dot != std::string::npos && (slash == std::string::npos || slash < dot)) cut = dot;
  return programPath.substr(0, cut) + ".ini";
}

size_t IniNameMatch(const char* text, const char* name) {
  size_t n = 0;
  // The loop stops at the first difference or at the end of either text. For example, "Quality=5"
  // against "QUALITY" gives 7.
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
  // A section that is only a prefix fails here. "Opt" against "[ Options ]" matches 3 characters,
  // but then 'i' follows instead of ']'.
  if (IniNameMatch(text, section) != length) return false;
  return *SkipBlanks(text + length) == ']';
}

const char* MatchKey(const char* text, const char* key) {
  const size_t length = std::strlen(key);
  // Key "Width" does not match "Widths = 1", because 's' follows instead of '='.
  if (IniNameMatch(text, key) != length) return nullptr;
  text = SkipBlanks(text + length);
  if (*text != '=') return nullptr;
  return SkipBlanks(text + 1);
}

ReadStatus ReadText(const std::string& path, std::string& text) {
  text.clear();
  const int fd = OpenRegularFd(path);
  if (fd < 0) return ReadStatus::Missing;
  struct stat st;
  ReadStatus status = ReadStatus::Ok;
  if (fstat(fd, &st) != 0) {
    status = ReadStatus::Missing;
  } else if (static_cast<uint64_t>(st.st_size) > MaxFileBytes) {
    status = ReadStatus::TooLarge;
  } else {
    // One byte more than fstat gave is asked for, so that a file that grew
    // since is noticed and read on, up to one byte past the limit.
    text.resize(static_cast<size_t>(st.st_size) + 1);
    size_t used = 0;
    for (;;) {
      if (used == text.size()) {
        // Once the buffer holds MaxFileBytes + 1 bytes, reading stops. The larger used count then
        // marks the file TooLarge.
        if (text.size() > MaxFileBytes) break;
        // The buffer doubles each time it fills, capped at MaxFileBytes + 1. For example, a file
        // reported at 10 bytes gets 11, and a grown one would get 22.
        text.resize(std::min(2 * text.size(), MaxFileBytes + 1));
      }
      const ssize_t n = read(fd, text.data() + used, text.size() - used);
      // An interrupted read is retried rather than taken as an error.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) status = ReadStatus::Missing;
      // A return of 0 means end of file. A negative return has already set Missing.
      if (n <= 0) break;
      used += static_cast<size_t>(n);
    }
    if (status == ReadStatus::Ok && used > MaxFileBytes) status = ReadStatus::TooLarge;
    // On any failure the text is emptied, so callers never see part of a file.
    text.resize(status == ReadStatus::Ok ? used : 0);
  }
  close(fd);
  return status;
}

std::optional<std::vector<std::string>> ReadLines(const std::string& path) {
  std::string text;
  if (ReadText(path, text) != ReadStatus::Ok) return std::nullopt;
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a line feed is kept as it is.
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

}  // namespace ini
}  // namespace kwz
