// File tests, attributes and MS-DOS date and time fields.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace kwz {

// True when the name is taken by anything, a dangling symbolic link included.
bool FileExists(const std::string& path);
bool FileWritable(const std::string& path);
// True when the path (links followed) is a directory.
bool IsDirectory(const std::string& path);
// True when files can be made in the directory (it exists, may be written
// and is not on a read-only file system).
bool DirectoryWritable(const std::string& dir);
// Makes the directory and any missing one above it (mode 0700, as for a
// user's settings); true when it exists afterwards.
bool MakeDirectories(const std::string& dir);

// Read-only maps to the owner's write permission; other bits are ignored.
bool SetFileAttributes(const std::string& path, uint32_t attributes);

// MS-DOS fields, taken as UTC: time = hour * 2048 + minute * 32 + second / 2,
// date = (year - 1980) * 512 + month * 32 + day.
struct DosDateTime {
  uint16_t date = 0;
  uint16_t time = 0;
};
DosDateTime UnixToDos(std::time_t t);
std::time_t DosToUnix(DosDateTime dos);

// Sets the last-write (and, where the system keeps one, creation) time;
// the last-access time is left alone.
bool SetFileDosTime(const std::string& path, DosDateTime dos);

// The same for a file already open, by its descriptor (no name is looked up
// again, so no link can be followed).
bool SetOpenFileAttributes(int fd, uint32_t attributes);
bool SetOpenFileDosTime(int fd, DosDateTime dos);

}  // namespace kwz
