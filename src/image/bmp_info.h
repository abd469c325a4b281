// The two headers at the start of a bitmap file, for every information header
// size in use, reduced to what the reader needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kwz {

struct BmpInfo {
  uint32_t headerSize = 0;
  int64_t width = 0;
  int64_t height = 0;  // always positive; topDown tells the row order
  bool topDown = false;
  int bits = 0;
  uint32_t compression = 0;
  uint64_t dataOffset = 0;        // where the pixel data start
  size_t paletteAt = 0;           // file offset of the first palette entry
  size_t paletteEntrySize = 4;    // 3 for the core header
  size_t paletteEntries = 0;      // entries to read, at most 2^bits; 0 above 8 bits
  uint32_t masks[4] = {};         // red, green, blue, alpha of a bit-field file
  uint32_t density[2] = {};       // pixels per metre, horizontal and vertical; 0: not given
};

// Reads the file header and the information header (12, 40, 52, 56, 64, 108
// or 124 bytes). Empty when the file can be read, else the reason: a wrong
// signature, another header size, a header or palette that runs past the
// file, planes other than 1, a size of 0 or above 65535, a depth outside
// 1..32, or a compression that does not suit the depth: none at any depth,
// RLE8 at 8 bits, RLE4 at 4 bits, bit fields at 16 and 32 bits with masks
// that BmpMasksValid accepts (not with the core or the OS/2 header).
std::string ReadBmpInfo(const uint8_t* file, size_t size, BmpInfo& info);

}  // namespace kwz
