#include "image/pixel_values.h"

namespace kwz {

void CutValuesToDepth(ImageRecord& image) {
  const int bits = image.bitsPerPixel();
  uint8_t mask;
  if (bits == 3) {
    mask = 0x77;  // two 3-bit pixels, one in each nibble
  } else if (bits >= 5 && bits <= 7) {
    mask = static_cast<uint8_t>((1u << bits) - 1);
  } else {
    return;
  }
  uint8_t* p = image.pixels();
  const uint32_t n = image.dataSize();
  for (uint32_t i = 0; i < n; ++i) p[i] &= mask;
}

}  // namespace kwz
