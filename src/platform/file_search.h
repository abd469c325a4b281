// Directory search with the wildcards '*' and '?' in the last path component.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace kwz {

// Attribute bits as the directory search reports them.
inline constexpr uint32_t AttrReadOnly = 0x01;
inline constexpr uint32_t AttrDirectory = 0x10;

struct DirEntry {
  std::string name;  // without directory
  bool isDirectory = false;
  bool isRegular = false;  // a regular file (not a FIFO, device or socket)
  uint32_t attributes = 0;
  std::time_t lastWrite = 0;  // seconds since the epoch, UTC
};

// Entries matching pattern, sorted by name (byte order). The directory part is
// everything up to the last '/'. A last component without wildcards names at
// most one entry. '*' matches any run of characters and '?' any one character;
// as in the shell, a leading '.' of a name is only matched by a literal '.'.
std::vector<DirEntry> FindFiles(const std::string& pattern);

// True when the text matches the wildcard pattern ('*', '?', everything else literal).
bool WildcardMatch(const char* pattern, const char* text);

}  // namespace kwz
