// Windows bitmaps with the 40-byte information header: uncompressed, RLE8, RLE4.
//
// ReadBmp gives a packed record (a palette for 8 bits or less) or null for a
// file it refuses: short or malformed data, other header sizes, compression
// other than none, RLE8 at 8 bits or RLE4 at 4 bits, a size of 0 or above
// 65535, or RLE data that would place pixels outside the image. Bottom-up and
// top-down (negative height) files are both read.
//
// WriteBmp writes a bottom-up bitmap of the record's depth; with pack, a 4 or
// 8-bit record is run-length coded when that is smaller than the plain rows.
// Returns false when the file cannot be created or fully written.
#pragma once

#include "image/image_io.h"

namespace kwz {

std::unique_ptr<ImageRecord> ReadBmp(const std::string& path);
bool WriteBmp(const ImageRecord& image, const std::string& path, bool pack);

}  // namespace kwz
