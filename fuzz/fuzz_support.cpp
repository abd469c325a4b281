/*
 * Maps each extension to one scratch path per process, built from TMPDIR (or /tmp when that is
 * unset or empty), the process id and the extension; the first path made registers removal of
 * every path at exit.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>

namespace kwz::fuzz {

namespace {

std::map<std::string, std::string>& Paths() {
  static std::map<std::string, std::string> paths;
  return paths;
}

void RemoveAll() {
  for (const auto& [ext, path] : Paths()) std::remove(path.c_str());
}

}  // namespace

const std::string& ScratchPath(const char* extension) {
  auto& paths = Paths();
  auto it = paths.find(extension);
  if (it == paths.end()) {
    // Only the first new extension finds the map empty, so the exit handler is registered once.
    if (paths.empty()) std::atexit(RemoveAll);
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/kwzfuzz-" +
                       std::to_string(getpid()) + "." + extension;
    it = paths.emplace(extension, path).first;
  }
  // Map nodes never move, so callers may keep this reference.
  return it->second;
}

const std::string& WriteScratch(const uint8_t* data, size_t size, const char* extension) {
  const std::string& path = ScratchPath(extension);
  // Removing first is much faster here than truncating an existing file.
  std::remove(path.c_str());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  // Zero bytes leave an empty file.
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  return path;
}

}  // namespace kwz::fuzz
