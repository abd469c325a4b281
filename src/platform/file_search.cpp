/*
 * Lists directory entries that match a path whose last component may hold '*' and '?'. FindFiles
 * splits the directory from the name. A literal name is stat'ed directly; otherwise it reads the
 * directory, filters each name with WildcardMatch, stats each match and sorts the results.
 */
#include "platform/file_search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace kwz {

bool WildcardMatch(const char* pattern, const char* text) {
  // Iterative matcher with one backtrack point for the last '*'.
  const char* starP = nullptr;
  const char* starT = nullptr;
  while (*text) {
    if (*pattern == '*') {
      starP = pattern++;
      starT = text;
    } else if (*pattern == '?' || *pattern == *text) {
      ++pattern;
      ++text;
    } else if (starP) {
      // On a mismatch after a star, that star swallows one more character and the match retries.
      // For example, "a*c" against "abc" retries 'c' at "c". Only the last star needs a backtrack
      // point, since a later star can absorb whatever an earlier one would.
      pattern = starP + 1;
      text = ++starT;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

namespace {

bool HasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

bool StatEntry(const std::string& path, const std::string& name, DirEntry& entry) {
  struct stat st;
  // stat follows links, so a dangling link is left out of the results.
  if (stat(path.c_str(), &st) != 0) return false;
  entry.name = name;
  entry.isDirectory = S_ISDIR(st.st_mode);
  entry.isRegular = S_ISREG(st.st_mode);
  entry.attributes = 0;
  if (entry.isDirectory) entry.attributes |= AttrDirectory;
  if (!(st.st_mode & S_IWUSR)) entry.attributes |= AttrReadOnly;
  entry.lastWrite = st.st_mtime;
  return true;
}

}  // namespace

std::vector<DirEntry> FindFiles(const std::string& pattern) {
  std::vector<DirEntry> result;
  const size_t slash = pattern.rfind('/');
  // The directory part keeps its slash, so dirPart + name is a full path.
  const std::string dirPart = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
  const std::string namePart = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  if (namePart.empty()) return result;

  if (!HasWildcard(namePart)) {
    DirEntry entry;
    if (StatEntry(pattern, namePart, entry)) result.push_back(entry);
    return result;
  }

  DIR* dir = opendir(dirPart.empty() ? "." : dirPart.c_str());
  if (!dir) return result;
  while (const dirent* d = readdir(dir)) {
    const char* name = d->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (name[0] == '.' && namePart[0] != '.') continue;
    if (!WildcardMatch(namePart.c_str(), name)) continue;
    DirEntry entry;
    if (StatEntry(dirPart + name, name, entry)) result.push_back(entry);
  }
  closedir(dir);
  std::sort(result.begin(), result.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return result;
}

}  // namespace kwz
