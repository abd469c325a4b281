// Places the colour indices of a GIF frame into its record in the order the
// frame sends them: rows 0, 1, 2, ... or, for an interlaced frame, four
// passes starting at rows 0, 4, 2, 1 with steps 8, 8, 4, 2.
#pragma once

#include <cstdint>

#include "image/image_record.h"

namespace kwz {

class GifFrameRows {
 public:
  // The record's pixels must be zero: indices are ORed into packed rows, and
  // pixels the frame never sends stay index 0.
  GifFrameRows(ImageRecord& image, bool interlaced);

  // Stores the next index, cut to the record's pixel field so that it cannot
  // reach a neighbour. Indices after the last row are dropped.
  void Put(uint8_t index);
  // True once every pixel of the frame has been given.
  bool full() const { return full_; }

 private:
  void NextRow();

  ImageRecord& image_;
  const bool interlaced_;
  unsigned field_;  // bits per stored index: 8, or 1, 2, 4 packed, 4 unpacked
  uint8_t mask_;
  int pass_ = 0;
  uint32_t x_ = 0;
  uint32_t y_ = 0;
  bool full_ = false;
};

}  // namespace kwz
