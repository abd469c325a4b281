// Run-length packets of TGA types 9 to 11, per pixel of pixelBytes bytes: a
// header byte h covers (h & 0x7F) + 1 pixels; h >= 0x80 is a run of one pixel
// value, a smaller h a raw packet of that many values. Packets never cross
// the end of a row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kwz {

// Decodes exactly width pixels into row from the data at [pos, end), advancing
// pos. False when a packet would pass the end of the row or the data run out;
// *dataEnded (when given) tells which.
bool DecodeTgaRow(const uint8_t* data, size_t end, size_t& pos, uint8_t* row, uint32_t width,
                  unsigned pixelBytes, bool* dataEnded = nullptr);

// Appends the packets of one row of width pixels. Runs of at least 3 pixels
// (1-byte pixels) or 2 pixels (wider ones) become run packets; all other
// pixels go into raw packets of at most 128.
void EncodeTgaRow(const uint8_t* row, uint32_t width, unsigned pixelBytes,
                  std::vector<uint8_t>& out);

}  // namespace kwz
