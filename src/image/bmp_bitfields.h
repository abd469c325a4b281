// Pixels of bit-field bitmaps (compression 3): each colour is a contiguous
// run of bits of a 16 or 32-bit little-endian pixel, named by its mask.
#pragma once

#include <cstdint>

namespace kwz {

// Red, green and blue masks must be non-zero, the alpha mask may be zero;
// every non-zero mask is one contiguous run of bits inside the pixel and no
// two masks share a bit.
bool BmpMasksValid(const uint32_t masks[4], int bits);

// The record a bit-field file becomes:
//   Raw16   5-5-5 masks without alpha: the 16-bit record, pixels as stored
//   Bgr24   8-8-8 masks of a 32-bit pixel without alpha: bytes 0 to 2
//   Bgra32  8-8-8-8 masks of a 32-bit pixel: the pixel as stored
//   Widened any other masks: 24 bits, or 32 with an alpha mask, each field
//           widened (or cut) to 8 bits
enum class BmpFieldLayout { Raw16, Bgr24, Bgra32, Widened };
BmpFieldLayout ClassifyBmpMasks(const uint32_t masks[4], int bits);

// Record depth for a layout: 16, 24 or 32.
int BmpFieldRecordBits(BmpFieldLayout layout, const uint32_t masks[4]);

// Converts one file row of `width` pixels (bits 16 or 32) to a Widened
// record row of 24 or 32 bits: blue, green, red[, alpha]. A field of w < 8
// bits is repeated down to fill 8 bits (5 bits abcde give abcdeabc), which
// maps 0 to 0 and the largest value to 255; a wider field keeps its top 8.
class BmpFieldWidener {
 public:
  BmpFieldWidener(const uint32_t masks[4], int bits);
  void Row(const uint8_t* src, uint32_t width, uint8_t* dst) const;

 private:
  struct Field {
    uint32_t mask = 0;
    int shift = 0;
    int width = 0;
  };
  static uint8_t Widen(uint32_t pixel, const Field& f);

  Field fields_[4];  // blue, green, red, alpha: record byte order
  int pixelBytes_;
  int recordBytes_;
};

}  // namespace kwz
