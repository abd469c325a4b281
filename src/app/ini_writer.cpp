// Writing one value into the INI file. The new content goes to a temporary
// file beside the INI file, which then replaces it, so a failed write never
// loses the old file.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "app/ini_store.h"
#include "app/ini_syntax.h"
#include "platform/file_info.h"

namespace kwz {

namespace {

std::string AddedLine(const char* key, const char* value) {
  return std::string(key) + " = " + value + "  ; Added by program\n";
}

// The key line with its value replaced. A trailing comment of the old line is
// kept from the first white space or ';' after the old value's first
// character; without one the line gets a comment of its own.
std::string ChangedLine(const std::string& line, const char* valueStart, const char* value) {
  const size_t v = static_cast<size_t>(valueStart - line.c_str());
  std::string changed = line.substr(0, v) + value;
  if (*valueStart != 0 && std::strchr(valueStart + 1, ';') != nullptr) {
    size_t rest = v + 1;
    while (!std::isspace(static_cast<unsigned char>(line[rest])) && line[rest] != ';') ++rest;
    changed += line.substr(rest);
  } else {
    changed += "  ; Changed by program\n";
  }
  return changed;
}

// The old lines with the key set: its first line in the first header of the
// section is changed, or a line is added at the end of the section, or the
// section is added at the end of the file.
std::vector<std::string> EditLines(const std::vector<std::string>& old, const char* section,
                                   const char* key, const char* value) {
  std::vector<std::string> lines;
  bool inSection = false;
  for (size_t i = 0; i < old.size(); ++i) {
    const std::string& line = old[i];
    const char* text = ini::SkipBlanks(line.c_str());
    if (!inSection) {
      inSection = ini::IsSectionHeader(text, section);
      lines.push_back(line);
      continue;
    }
    if (*text == '[') {
      lines.push_back(AddedLine(key, value));
      lines.insert(lines.end(), old.begin() + static_cast<std::ptrdiff_t>(i), old.end());
      return lines;
    }
    if (const char* valueStart = ini::MatchKey(text, key)) {
      lines.push_back(ChangedLine(line, valueStart, value));
      lines.insert(lines.end(), old.begin() + static_cast<std::ptrdiff_t>(i + 1), old.end());
      return lines;
    }
    lines.push_back(line);
  }
  if (!inSection) {
    lines.push_back("\n[ " + std::string(section) + " ]\n");
  } else if (!old.empty() && old.back().back() != '\n') {
    lines.push_back("\n");  // keep the added line off the user's last line
  }
  lines.push_back(AddedLine(key, value));
  return lines;
}

bool WriteLineDefault(std::FILE* file, const std::string& line) {
  return std::fwrite(line.data(), 1, line.size(), file) == line.size();
}

mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

// Writes lines to a fresh temporary file in the directory of path and
// renames it over path. Returns false, removing the temporary file, when any
// step fails.
bool ReplaceFile(const IniFile& ini, const std::string& path, const std::vector<std::string>& lines,
                 mode_t mode) {
  std::string name = path + ".XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) return false;
  bool ok = fchmod(fd, mode) == 0;
  std::FILE* file = ok ? fdopen(fd, "w") : nullptr;
  if (file == nullptr) {
    close(fd);
    unlink(name.c_str());
    return false;
  }
  const auto& writeLine = ini.writeLine ? ini.writeLine : WriteLineDefault;
  for (const std::string& line : lines) {
    if (!writeLine(file, line)) {
      ok = false;
      break;
    }
  }
  ok = ok && std::fflush(file) == 0 && fsync(fd) == 0;
  ok = std::fclose(file) == 0 && ok;
  ok = ok && std::rename(name.c_str(), path.c_str()) == 0;
  if (!ok) unlink(name.c_str());
  return ok;
}

// The file to rewrite: the INI path itself, or, when it is a symbolic link,
// the file the link leads to, so that the link survives the rename. Nothing
// for a link that leads nowhere.
std::optional<std::string> FileToRewrite(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char* target = realpath(path.c_str(), nullptr);
  if (target == nullptr) return std::nullopt;
  std::string result = target;
  std::free(target);
  return result;
}

}  // namespace

int IniWriteString(const IniFile& ini, const char* section, const char* key, const char* value) {
  const std::optional<std::string> path = FileToRewrite(ini.path);
  if (!path) return 0;
  std::vector<std::string> old;
  mode_t mode;
  struct stat info;
  if (stat(path->c_str(), &info) == 0) {
    if (access(path->c_str(), W_OK) != 0) return 0;
    // A file that is not regular or larger than 1 MB is not read (ReadLines).
    auto lines = ini::ReadLines(*path);
    if (!lines) return 0;
    old = std::move(*lines);
    mode = static_cast<mode_t>(info.st_mode & 07777);
  } else {
    if (errno != ENOENT) return 0;
    mode = NewFileMode();
    // The user's settings file may be the first in its folder.
    const size_t slash = path->rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakeDirectories(path->substr(0, slash))) {
      return 0;
    }
  }
  return ReplaceFile(ini, *path, EditLines(old, section, key, value), mode) ? 1 : 0;
}

int IniWriteInt(const IniFile& ini, const char* section, const char* key, int value) {
  char text[32];
  std::snprintf(text, sizeof text, "%d", value);
  return IniWriteString(ini, section, key, text);
}

}  // namespace kwz
