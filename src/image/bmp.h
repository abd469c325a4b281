// Windows bitmaps: the info headers of every size in use (12, 40, 52, 56,
// 64, 108, 124 bytes), uncompressed, RLE8, RLE4 and bit fields.
//
// ReadBmpFile gives a packed record (a palette for 8 bits or less), or the
// reason for refusing the file: short or malformed data, other header sizes,
// compression other than none, RLE8 at 8 bits, RLE4 at 4 bits or bit fields
// at 16 and 32 bits, unusable masks, a size of 0 or above 65535 or above the
// pixel limit, or RLE data that would place pixels outside the image.
// Bottom-up and top-down (negative height) files are both read. A 32-bit file
// without bit fields keeps its fourth byte. Bit fields give the 16-bit record
// for 5-5-5 masks, the pixels as they are for 8-8-8(-8) masks, and otherwise
// a 24-bit record (32 with an alpha mask) of fields widened to 8 bits. Values
// of 3 and 5 to 7-bit pixels are cut to the depth. A pixel density or a
// colour profile (version 5 header) comes as the metadata block of
// bmp_metadata.h.
//
// WriteBmp writes a bottom-up bitmap of the record's depth; with pack, a 4 or
// 8-bit record is run-length coded when that is smaller than the plain rows.
// A 32-bit record whose fourth bytes are not all 0 gets a version 5 header
// with an alpha mask. WriteBmpWithMetadata also writes the density and the
// profile of a metadata block (a bitmap's, or a PNG's pHYs and iCCP), the
// profile in a version 5 header. Returns false when the file cannot be
// created or fully written, or the block is damaged.
#pragma once

#include "image/image_io.h"

namespace kwz {

ReadResult ReadBmpFile(const std::string& path, const ReadLimits& limits);
// The image alone, under the default limit.
std::unique_ptr<ImageRecord> ReadBmp(const std::string& path);

bool WriteBmpWithMetadata(const ImageRecord& image, const AttachedBlock* metadata,
                          const std::string& path, bool pack);
bool WriteBmp(const ImageRecord& image, const std::string& path, bool pack);

}  // namespace kwz
