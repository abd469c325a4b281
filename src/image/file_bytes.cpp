#include "image/file_bytes.h"

#include <cstdio>

#include "platform/file_open.h"

namespace kwz {

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
  std::FILE* file = OpenRegularFile(path);
  if (!file) return false;
  size_t used = 0;
  bytes.resize(size_t{1} << 16);
  for (;;) {
    if (used == bytes.size()) bytes.resize(bytes.size() * 2);
    const size_t got = std::fread(bytes.data() + used, 1, bytes.size() - used, file);
    if (got == 0) break;
    used += got;
  }
  const bool ok = !std::ferror(file);
  std::fclose(file);
  bytes.resize(used);
  return ok;
}

}  // namespace kwz
