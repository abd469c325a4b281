// Shared by the hand-built speed programs: a minimal binary PGM/PPM reader
// and a wall clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

struct PnmImage {
  std::vector<uint8_t> pixels;  // interleaved samples, rows without padding
  uint32_t width = 0, height = 0, channels = 0;
};

// P5 or P6 with a maximum value up to 255 and no comments.
inline bool ReadPnm(const char* name, PnmImage& image) {
  std::ifstream in(name, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, maxv = 0;
  if (!(in >> magic >> w >> h >> maxv) || (magic != "P5" && magic != "P6") || maxv > 255) return false;
  if (w <= 0 || h <= 0) return false;
  in.get();
  image.channels = magic == "P6" ? 3 : 1;
  image.width = static_cast<uint32_t>(w);
  image.height = static_cast<uint32_t>(h);
  image.pixels.resize(size_t{image.channels} * image.width * image.height);
  return static_cast<bool>(in.read(reinterpret_cast<char*>(image.pixels.data()),
                                   static_cast<std::streamsize>(image.pixels.size())));
}

inline double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace bench
