#include "image/gif_reader.h"

#include <cstdio>
#include <cstring>

namespace kwz {

GifReader::GifReader(const std::string& path) {
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char sig[4];
    signatureOk_ = std::fread(sig, 1, 4, f) == 4 && std::memcmp(sig, "GIF8", 4) == 0;
    std::fclose(f);
  }
}

// Frame decoding is not supported yet: a GIF file offers one frame that cannot
// be read, so the run ends with a read error rather than an empty archive entry.
bool GifReader::hasFrame() const { return signatureOk_; }

std::unique_ptr<ImageRecord> GifReader::NextFrame() { return nullptr; }

}  // namespace kwz
