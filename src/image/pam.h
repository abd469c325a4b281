// Portable arbitrary maps (P7): a header of "KEYWORD value" lines, then the
// samples of every pixel, row after row, one byte each.
//
//   P7
//   WIDTH 48          the four numbers and TUPLTYPE in any order, each once;
//   HEIGHT 32         '#' lines are comments
//   DEPTH 4
//   MAXVAL 255
//   TUPLTYPE RGB_ALPHA
//   ENDHDR
//
// ReadPam gives, by tuple type (with its depth and maximum value):
//   BLACKANDWHITE   (1, 1)    packed 1-bit record, palette 0 = black, 1 = white
//   GRAYSCALE       (1, 255)  8-bit GreyFlag record
//   RGB             (3, 255)  24-bit record, blue, green, red
//   RGB_ALPHA       (4, 255)  32-bit record, blue, green, red, alpha
//   GRAYSCALE_ALPHA (2, 255)  32-bit record, the grey level in all three colours
// It refuses, with the reason, a malformed header, a depth that does not suit
// the tuple type, a sample out of range, data too short for the size, a size
// above the pixel limit, and another tuple type or maximum value (16-bit
// samples).
#pragma once

#include "image/image_io.h"

namespace kwz {

ReadResult ReadPamFile(const std::string& path, const ReadLimits& limits);

}  // namespace kwz
