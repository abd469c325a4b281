#include "platform/file_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kwz {

bool NameTaken(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

// fd when it is open on a regular file, then in blocking mode (regular files
// never block; reads and writes go on in the usual mode); otherwise -1 with
// errno set (EISDIR for a directory, EINVAL for another kind), fd closed.
int KeepIfRegular(int fd) {
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const bool directory = S_ISDIR(st.st_mode);
    close(fd);
    errno = directory ? EISDIR : EINVAL;
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

int OpenRegularFd(const std::string& path) {
  return KeepIfRegular(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
}

int OpenForAppend(const std::string& path, bool* created) {
  constexpr int flags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  if (created) *created = false;
  // Another run may make the file between the two opens: then it is opened
  // as the existing file it now is (a few turns, in case it also goes again).
  int fd = -1;
  bool made = false;
  for (int turn = 0; turn < 8 && fd < 0; ++turn) {
    fd = open(path.c_str(), flags);
    if (fd >= 0 || errno != ENOENT) break;
    fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
    made = fd >= 0;
    if (fd < 0 && errno != EEXIST) break;
  }
  fd = KeepIfRegular(fd);
  if (fd >= 0 && created) *created = made;
  return fd;
}

std::FILE* OpenRegularFile(const std::string& path) {
  const int fd = OpenRegularFd(path);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "rb");
  if (!file) close(fd);
  return file;
}

std::FILE* CreateNewFile(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "wb");
  if (!file) {
    close(fd);
    unlink(path.c_str());
  }
  return file;
}

bool CloseNewFile(std::FILE* file, const std::string& path, bool written) {
  const bool closed = std::fclose(file) == 0;
  if (written && closed) return true;
  unlink(path.c_str());
  return false;
}

}  // namespace kwz
