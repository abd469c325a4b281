/*
 * Stores a GIF frame's indices one at a time, tracking column, row and interlace pass, and packs
 * each index into a bit field when the record is packed.
 */
#include "image/gif_frame_rows.h"

namespace kwz {

namespace {

constexpr uint32_t PassStart[4] = {0, 4, 2, 1};
constexpr uint32_t PassStep[4] = {8, 8, 4, 2};

}  // namespace

GifFrameRows::GifFrameRows(ImageRecord& image, bool interlaced)
    : image_(image), interlaced_(interlaced) {
  const int bits = image.bitsPerPixel();
  const bool packed = (image.layout() & PackedFlag) != 0;
  // 3-bit frames use 4-bit fields, because there is no 3-bit packing.
  field_ = bits > 4 ? 8 : !packed || bits == 3 ? 4 : static_cast<unsigned>(bits);
  mask_ = static_cast<uint8_t>((1u << field_) - 1);
  full_ = image.width() == 0 || image.height() == 0;
}

void GifFrameRows::Put(uint8_t index) {
  if (full_) return;
  uint8_t* row = image_.row(y_);
  if (field_ == 8) {
    row[x_] = index;
  } else {
    const uint32_t bit = x_ * field_;
    // The leftmost pixel takes the high bits: with field 2 and x 5, bit is 10, so byte 1 and shift
    // 8-2-2 = 4.
    row[bit >> 3] |= static_cast<uint8_t>((index & mask_) << (8 - field_ - (bit & 7)));
  }
  if (++x_ == image_.width()) {
    x_ = 0;
    NextRow();
  }
}

void GifFrameRows::NextRow() {
  const uint32_t height = image_.height();
  if (!interlaced_) {
    full_ = ++y_ >= height;
    return;
  }
  y_ += PassStep[pass_];
  // This loops because a short frame can skip passes: at height 3, row 8 ends pass 0, and pass 1's
  // row 4 is also past the end, so pass 2 starts at row 2.
  while (y_ >= height) {
    if (++pass_ == 4) {
      full_ = true;
      return;
    }
    y_ = PassStart[pass_];
  }
}

}  // namespace kwz
