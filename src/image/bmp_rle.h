// Run-length coding of bitmap rows: RLE8 for 8-bit and RLE4 for 4-bit pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/image_record.h"

namespace kwz {

// Decodes RLE8 (8-bit record) or RLE4 (4-bit packed record) data into the
// record's rows, which the caller has zeroed. The first row of the data is the
// last record row, or the first one when topDown. Pixels that fall into the
// padding of a row (up to the 4-byte multiple of an uncompressed row), which
// some writers code too, are dropped. Returns empty on success, else the
// reason: data that end early, or that would place pixels beyond that;
// nothing outside the record is ever written.
std::string DecodeBmpRle(const uint8_t* data, size_t size, bool topDown, ImageRecord& image);

// Appends the RLE8 (bits 8) or RLE4 (bits 4) form of one packed row of
// `pixels` pixels, ending with the end-of-line pair. Every count is in
// pixels; at 4 bits two pixels share a byte, and a row of odd width codes
// exactly its pixels, not the spare nibble of its last byte.
void EncodeBmpRleRow(const uint8_t* row, uint32_t pixels, int bits, std::vector<uint8_t>& out);

// Appends the end-of-bitmap pair.
void EndBmpRle(std::vector<uint8_t>& out);

}  // namespace kwz
