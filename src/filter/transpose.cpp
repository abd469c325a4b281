#include "filter/transpose.h"

#include <cstring>
#include <vector>

namespace kwz {

void TransposeImage(ImageRecord& image) {
  const size_t bpp = static_cast<size_t>(image.bytesPerPixel());
  const size_t w = image.width();
  const size_t h = image.height();
  const size_t size = w * h * bpp;
  std::vector<uint8_t> copy(image.pixels(), image.pixels() + size);
  uint8_t* out = image.pixels();
  // Old pixel (row y, column x) becomes new pixel (row x, column y).
  for (size_t y = 0; y < h; ++y) {
    const uint8_t* src = copy.data() + y * w * bpp;
    for (size_t x = 0; x < w; ++x) std::memcpy(out + (x * h + y) * bpp, src + x * bpp, bpp);
  }
  image.setWidth(static_cast<uint16_t>(h));
  image.setHeight(static_cast<uint16_t>(w));
  image.setRowBytes(static_cast<uint32_t>(bpp * h));
  image.setLayout(static_cast<uint8_t>(image.layout() ^ TransposedFlag));
}

}  // namespace kwz
