// Pixel values of records read from outside files, and the colours of
// records of 8 bits or less.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "image/image_record.h"

namespace kwz {

// Cuts every pixel value to the record's depth. A 3-bit pixel takes a 4-bit
// field and a 5 to 7-bit pixel a whole byte, which a file may fill beyond
// the depth; the palette and the coders expect 2^bits values at most, so the
// high bits are dropped, as the TGA reader does. Other depths are left alone.
void CutValuesToDepth(ImageRecord& image);

// Pixel x of a row of a record of 8 bits or less, packed or not.
uint32_t SmallPixel(const ImageRecord& image, const uint8_t* row, uint32_t x);

// A packed palette record of `bits` (1 to 8) holding the values of a
// palette record of 8 bits or less, which must fit, with the first 2^bits
// entries of its palette. Null when it cannot be allocated.
std::unique_ptr<ImageRecord> WithPaletteDepth(const ImageRecord& image, int bits);

// The 2^bits colours of a record of 8 bits or less, blue, green, red: its
// palette, or the grey ramp for GreyFlag and for plain index values.
std::vector<uint8_t> RecordColours(const ImageRecord& image);

}  // namespace kwz
