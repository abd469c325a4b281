#include "stream/transpose.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kwz {

namespace {

// Old pixel (row y, column x) of a w x h image becomes new pixel (row x,
// column y), in square tiles so that both sides stay in the cache; the pixel
// size is fixed so that a pixel's bytes move as plain byte copies.
template <size_t B>
void Transpose(const uint8_t* src, uint8_t* out, size_t w, size_t h) {
  constexpr size_t Tile = 32;
  for (size_t y0 = 0; y0 < h; y0 += Tile) {
    const size_t y1 = std::min(h, y0 + Tile);
    for (size_t x0 = 0; x0 < w; x0 += Tile) {
      const size_t x1 = std::min(w, x0 + Tile);
      for (size_t y = y0; y < y1; ++y) {
        const uint8_t* from = src + (y * w) * B;
        for (size_t x = x0; x < x1; ++x) {
          uint8_t* to = out + (x * h + y) * B;
          for (size_t b = 0; b < B; ++b) to[b] = from[x * B + b];
        }
      }
    }
  }
}

}  // namespace

void TransposeImage(ImageRecord& image) {
  const size_t bpp = static_cast<size_t>(image.bytesPerPixel());
  const size_t w = image.width();
  const size_t h = image.height();
  const size_t size = w * h * bpp;
  const std::vector<uint8_t> copy(image.pixels(), image.pixels() + size);
  uint8_t* out = image.pixels();
  switch (bpp) {
    case 1: Transpose<1>(copy.data(), out, w, h); break;
    case 2: Transpose<2>(copy.data(), out, w, h); break;
    case 3: Transpose<3>(copy.data(), out, w, h); break;
    case 4: Transpose<4>(copy.data(), out, w, h); break;
    default:
      for (size_t y = 0; y < h; ++y) {
        const uint8_t* src = copy.data() + y * w * bpp;
        for (size_t x = 0; x < w; ++x) std::memcpy(out + (x * h + y) * bpp, src + x * bpp, bpp);
      }
      break;
  }
  image.setWidth(static_cast<uint16_t>(h));
  image.setHeight(static_cast<uint16_t>(w));
  image.setRowBytes(static_cast<uint32_t>(bpp * h));
  image.setLayout(static_cast<uint8_t>(image.layout() ^ TransposedFlag));
}

}  // namespace kwz
