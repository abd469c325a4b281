/*
 * Validates bit-field masks, decides which record layout a bit-field bitmap becomes, and converts
 * rows of the Widened layout. Contiguous and the widener rely on masks that BmpMasksValid accepts:
 * non-zero colour masks, contiguous and inside the pixel. The widener works out each field's shift
 * and width once, in record byte order, and Row then applies them to every pixel.
 */
#include "image/bmp_bitfields.h"

#include <bit>

#include "platform/byte_order.h"

namespace kwz {

namespace {

constexpr int Red = 0, Green = 1, Blue = 2, Alpha = 3;

bool Contiguous(uint32_t mask) {
  // Shifting out the trailing zeros leaves a run of ones only for a contiguous mask, and adding 1
  // to such a run clears every bit: 0x3E0 gives 0x1F, and 0x1F & 0x20 is 0. A zero mask must not
  // reach here, as the shift count would be 32.
  const uint32_t shifted = mask >> std::countr_zero(mask);
  return (shifted & (shifted + 1)) == 0;
}

bool Is(const uint32_t masks[4], uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha) {
  return masks[Red] == red && masks[Green] == green && masks[Blue] == blue && masks[Alpha] == alpha;
}

}  // namespace

bool BmpMasksValid(const uint32_t masks[4], int bits) {
  if (bits != 16 && bits != 32) return false;
  const uint32_t inPixel = bits == 32 ? 0xFFFFFFFFu : 0xFFFFu;
  uint32_t seen = 0;
  for (int i = 0; i < 4; ++i) {
    const uint32_t m = masks[i];
    if (m == 0) {
      // Only the alpha mask may be zero, meaning the pixel has no alpha.
      if (i == Alpha) continue;
      return false;
    }
    // seen collects the earlier masks, so any shared bit rejects the set.
    if ((m & ~inPixel) != 0 || !Contiguous(m) || (m & seen) != 0) return false;
    seen |= m;
  }
  return true;
}

BmpFieldLayout ClassifyBmpMasks(const uint32_t masks[4], int bits) {
  if (bits == 16 && Is(masks, 0x7C00, 0x03E0, 0x001F, 0)) return BmpFieldLayout::Raw16;
  if (bits == 32 && Is(masks, 0xFF0000, 0xFF00, 0xFF, 0)) return BmpFieldLayout::Bgr24;
  if (bits == 32 && Is(masks, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u)) return BmpFieldLayout::Bgra32;
  return BmpFieldLayout::Widened;
}

int BmpFieldRecordBits(BmpFieldLayout layout, const uint32_t masks[4]) {
  switch (layout) {
    case BmpFieldLayout::Raw16:
      return 16;
    case BmpFieldLayout::Bgr24:
      return 24;
    case BmpFieldLayout::Bgra32:
      return 32;
    case BmpFieldLayout::Widened:
      break;
  }
  // Widened adds a fourth record byte only when the alpha mask is non-zero.
  return masks[Alpha] != 0 ? 32 : 24;
}

BmpFieldWidener::BmpFieldWidener(const uint32_t masks[4], int bits)
    : pixelBytes_(bits / 8), recordBytes_(masks[Alpha] != 0 ? 4 : 3) {
  const int order[4] = {Blue, Green, Red, Alpha};
  for (int i = 0; i < 4; ++i) {
    const uint32_t m = masks[order[i]];
    if (m == 0) continue;
    fields_[i] = {m, std::countr_zero(m), std::popcount(m)};
  }
}

uint8_t BmpFieldWidener::Widen(uint32_t pixel, const Field& f) {
  const uint32_t v = (pixel & f.mask) >> f.shift;
  // A wider field keeps its top 8 bits: a 10-bit 1023 gives 255.
  if (f.width >= 8) return static_cast<uint8_t>(v >> (f.width - 8));
  uint32_t out = 0;
  // Repeats the field from the top down until 8 bits are filled: for 5 bits at 31, v << 3 gives
  // 248, then v >> 2 gives 7, and 248 | 7 is 255.
  for (int free = 8; free > 0; free -= f.width) {
    out |= free >= f.width ? v << (free - f.width) : v >> (f.width - free);
  }
  return static_cast<uint8_t>(out);
}

void BmpFieldWidener::Row(const uint8_t* src, uint32_t width, uint8_t* dst) const {
  for (uint32_t x = 0; x < width; ++x, src += pixelBytes_, dst += recordBytes_) {
    // A 32-bit pixel is read as four little-endian bytes, any other as two.
    const uint32_t pixel = pixelBytes_ == 4 ? Load32(src) : Load16(src);
    for (int i = 0; i < recordBytes_; ++i) dst[i] = Widen(pixel, fields_[i]);
  }
}

}  // namespace kwz
