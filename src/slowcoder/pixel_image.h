// The pixel model's front: turns an image of any depth into colour indexes
// (value set first), codes them, and back. Images above 8 bits per pixel
// with more than 8192 distinct values are split into their byte planes,
// stacked into one 8-bit image of width w and height B*h (which may pass
// 65535 rows: sizes travel as 32-bit values).
//
// The model reads the caller's pixels and never writes them when encoding.
#pragma once

#include <cstdint>

#include "rangecoder/range_coder.h"

namespace kwz {

struct PixelModelTables;

// How the pixels of one image lie in memory.
struct PixelLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  int bits = 8;         // bits per pixel, 1..32
  bool packed = false;  // 1..4 bits: several pixels to a byte
  // Bits from one pixel to the next within a row (1, 2, 4, 8, 16, 24 or 32)
  // and bytes per row.
  uint32_t PixelStride() const;
  uint64_t RowBytes() const;
};

// False when a pixel of up to 8 bits holds a value wider than the depth (a
// 3-bit nibble above 7, a 5-bit byte above 31): the value set has 2^bits
// values, so such an image cannot be coded without losing those bits.
bool ValuesFitDepth(const PixelLayout& layout, const uint8_t* data);

// Codes the image inside a range-coded section that the caller has opened.
void EncodePixelImage(RangeCoder& rc, PixelModelTables& tables, const PixelLayout& layout,
                      const uint8_t* data);
// False on impossible data; writes every byte of the image's rows.
bool DecodePixelImage(RangeCoder& rc, PixelModelTables& tables, const PixelLayout& layout,
                      uint8_t* data);

}  // namespace kwz
