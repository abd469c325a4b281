/*
 * Reads a whole regular file into one growable buffer and returns the system's error text when the
 * open or a read fails.
 */
#include "image/file_bytes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file_open.h"

namespace kwz {

std::string ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
  bytes.clear();
  errno = 0;
  std::FILE* file = OpenRegularFile(path);
  if (!file) return std::strerror(errno != 0 ? errno : EIO);
  size_t used = 0;
  // The buffer starts at 64 KiB and doubles whenever it is full.
  bytes.resize(size_t{1} << 16);
  for (;;) {
    if (used == bytes.size()) bytes.resize(bytes.size() * 2);
    const size_t got = std::fread(bytes.data() + used, 1, bytes.size() - used, file);
    if (got == 0) break;
    used += got;
  }
  // errno is read before fclose can change it, and EIO is used when the failing call left errno at
  // 0.
  const int error = std::ferror(file) ? (errno != 0 ? errno : EIO) : 0;
  std::fclose(file);
  bytes.resize(used);
  return error != 0 ? std::strerror(error) : std::string();
}

}  // namespace kwz
