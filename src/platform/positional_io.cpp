/*
 * Size query, positional read and gathered append on a descriptor. Each loops over partial results
 * and EINTR, so callers get whole transfers or a clear stop.
 */
#include "platform/positional_io.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace kwz {

std::optional<uint64_t> FileSize(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

size_t ReadAt(int fd, uint64_t at, uint8_t* dst, size_t n) {
  size_t got = 0;
  while (got < n) {
    // pread leaves the descriptor's offset alone. A return of 0 means the end of the file and
    // stops the loop.
    const ssize_t r = pread(fd, dst + got, n - got, static_cast<off_t>(at + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

bool AppendGathered(int fd, std::span<const std::span<const uint8_t>> pieces) {
  std::vector<iovec> left;
  for (const std::span<const uint8_t>& piece : pieces) {
    if (!piece.empty()) left.push_back(iovec{const_cast<uint8_t*>(piece.data()), piece.size()});
  }
  iovec* next = left.data();
  int count = static_cast<int>(left.size());
  while (count > 0) {
    const ssize_t n = writev(fd, next, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    size_t done = static_cast<size_t>(n);
    // Drops the fully written pieces. With pieces of 4 and 6 bytes and 7 bytes written, the first
    // piece goes and the second resumes 3 bytes in.
    while (count > 0 && done >= next->iov_len) {
      done -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<uint8_t*>(next->iov_base) + done;
      next->iov_len -= done;
    }
  }
  return true;
}

}  // namespace kwz
