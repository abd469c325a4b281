/*
 * Wraps stat, access, mkdir, chmod and the time calls, and converts between Unix times and packed
 * MS-DOS date and time fields in UTC. The attribute and time setters come in pairs, one by path
 * and one by descriptor, and the DOS time setters go through DosToUnix.
 */
#include "platform/file_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kwz {

bool FileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DirectoryWritable(const std::string& dir) { return access(dir.c_str(), W_OK | X_OK) == 0; }

bool MakeDirectories(const std::string& dir) {
  if (dir.empty() || IsDirectory(dir)) return !dir.empty();
  // This finds the slash before the last component, ignoring trailing slashes. For "a/b/" it is
  // index 1, so "a" is made first. For "/x" it is 0, so the root is not recursed into.
  const size_t slash = dir.find_last_not_of('/') == std::string::npos
                           ? std::string::npos
                           : dir.rfind('/', dir.find_last_not_of('/'));
  if (slash != std::string::npos && slash > 0 && !MakeDirectories(dir.substr(0, slash))) {
    return false;
  }
  // If mkdir fails because the directory was made in the meantime, it still counts as success.
  return mkdir(dir.c_str(), 0700) == 0 || IsDirectory(dir);
}

bool FileWritable(const std::string& path) { return access(path.c_str(), W_OK) == 0; }

bool SetFileAttributes(const std::string& path, uint32_t attributes) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  mode_t mode = st.st_mode & 07777;
  if (attributes & 0x01) {
    mode &= static_cast<mode_t>(~S_IWUSR);
  } else {
    mode |= S_IWUSR;
  }
  return chmod(path.c_str(), mode) == 0;
}

DosDateTime UnixToDos(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  DosDateTime dos;
  int year = tm.tm_year + 1900;
  if (year < 1980) {
    // DOS dates begin in 1980; earlier times take its first moment.
    dos.date = (0 << 9) | (1 << 5) | 1;
    dos.time = 0;
    return dos;
  }
  // The seven year bits end at 2107. Only the year is clamped; month and day stay as they are.
  if (year > 2107) year = 2107;
  // Example: 2000-03-15 10:30:45 gives date 20*512 + 3*32 + 15 = 10351 and time 10*2048 + 30*32 +
  // 22 = 21462. Odd seconds are lost.
  dos.date = static_cast<uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  dos.time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  return dos;
}

std::time_t DosToUnix(DosDateTime dos) {
  std::tm tm{};
  tm.tm_year = ((dos.date >> 9) & 0x7F) + 1980 - 1900;
  tm.tm_mon = ((dos.date >> 5) & 0x0F) - 1;
  tm.tm_mday = dos.date & 0x1F;
  tm.tm_hour = (dos.time >> 11) & 0x1F;
  tm.tm_min = (dos.time >> 5) & 0x3F;
  tm.tm_sec = (dos.time & 0x1F) * 2;
  // timegm reads the fields as UTC, matching gmtime_r in UnixToDos.
  return timegm(&tm);
}

bool SetOpenFileAttributes(int fd, uint32_t attributes) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  mode_t mode = st.st_mode & 07777;
  if (attributes & 0x01) {
    mode &= static_cast<mode_t>(~S_IWUSR);
  } else {
    mode |= S_IWUSR;
  }
  return fchmod(fd, mode) == 0;
}

bool SetOpenFileDosTime(int fd, DosDateTime dos) {
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // last access untouched
  times[1].tv_sec = DosToUnix(dos);
  times[1].tv_nsec = 0;
  return futimens(fd, times) == 0;
}

bool SetFileDosTime(const std::string& path, DosDateTime dos) {
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // last access untouched
  times[1].tv_sec = DosToUnix(dos);
  times[1].tv_nsec = 0;
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace kwz
