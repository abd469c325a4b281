/*
 * Finds the running program's path from the kernel's link for the process, or else from argv0.
 */
#include "platform/exe_path.h"

#include <unistd.h>

#include <vector>

namespace kwz {

std::string ExecutablePath(const char* argv0) {
  std::vector<char> buf(4096);
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  // A result that fills the whole buffer may have been cut short, so it counts as failure.
  if (n > 0 && static_cast<size_t>(n) < buf.size() - 1) return std::string(buf.data(), static_cast<size_t>(n));
  return argv0 ? argv0 : "";
}

}  // namespace kwz
