/*
 * Helpers for the pixel values of records of 8 bits or less. They mask values to the depth, read
 * one pixel at any field width, and repack values into a packed palette record through SmallPixel.
 * They also give a record's colour table.
 */
#include "image/pixel_values.h"

#include <algorithm>
#include <cstring>

namespace kwz {

void CutValuesToDepth(ImageRecord& image) {
  const int bits = image.bitsPerPixel();
  uint8_t mask;
  if (bits == 3) {
    mask = 0x77;  // two 3-bit pixels, one in each nibble
  } else if (bits >= 5 && bits <= 7) {
    // For example, 6 bits gives 0x3F; at these depths each byte holds one pixel.
    mask = static_cast<uint8_t>((1u << bits) - 1);
  } else {
    return;
  }
  uint8_t* p = image.pixels();
  const uint32_t n = image.dataSize();
  for (uint32_t i = 0; i < n; ++i) p[i] &= mask;
}

uint32_t SmallPixel(const ImageRecord& image, const uint8_t* row, uint32_t x) {
  const int bits = image.bitsPerPixel();
  if (bits > 4) return row[x];
  const bool packed = (image.layout() & PackedFlag) != 0;
  // Unpacked small pixels and 3-bit pixels take a 4-bit field; packed 1, 2 and 4-bit pixels take
  // their own width. For packed 2-bit, x = 5 starts at bit 10: byte 1, shifted right by 4, masked
  // with 3.
  const unsigned field = !packed || bits == 3 ? 4 : static_cast<unsigned>(bits);
  const uint64_t bit = uint64_t{x} * field;
  return (row[bit >> 3] >> (8 - field - (bit & 7))) & ((1u << field) - 1);
}

std::unique_ptr<ImageRecord> WithPaletteDepth(const ImageRecord& image, int bits) {
  auto out = AllocImage(image.width(), image.height(), bits, true, true);
  if (!out) return nullptr;
  // Pixels are ORed into place, so the block is cleared first.
  std::memset(out->pixels(), 0, out->dataSize());
  const unsigned field = bits > 4 ? 8 : bits == 3 ? 4 : static_cast<unsigned>(bits);
  for (uint32_t y = 0; y < image.height(); ++y) {
    const uint8_t* src = image.row(y);
    uint8_t* dst = out->row(y);
    for (uint32_t x = 0; x < image.width(); ++x) {
      const uint32_t v = SmallPixel(image, src, x);
      const uint64_t bit = uint64_t{x} * field;
      dst[bit >> 3] |= static_cast<uint8_t>(v << (8 - field - (bit & 7)));
    }
  }
  // Only the palette bytes both records have are copied; the rest stays zero from AllocImage.
  std::memcpy(out->palette(), image.palette(), std::min(out->paletteBytes(), image.paletteBytes()));
  return out;
}

std::vector<uint8_t> RecordColours(const ImageRecord& image) {
  const int bits = image.bitsPerPixel();
  std::vector<uint8_t> colours(3 * (size_t{1} << bits), 0);
  if (image.hasPalette() && !image.isGrey()) {
    std::memcpy(colours.data(), image.palette(), colours.size());
  } else {
    MakeGreyPalette(bits, colours.data());
  }
  return colours;
}

}  // namespace kwz
