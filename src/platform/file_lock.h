// An exclusive lock on a whole open file, held for a scope, so that runs
// that look at or append to one file at once take turns.
#pragma once

#include <sys/file.h>

#include <cerrno>

namespace kwz {

class FileLock {
 public:
  // Waits for the lock; a descriptor of -1 locks nothing.
  explicit FileLock(int fd) : fd_(fd) {
    while (fd_ >= 0 && flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FileLock() {
    if (fd_ >= 0) flock(fd_, LOCK_UN);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

}  // namespace kwz
