// The chunk structure of a PNG file, checked apart from the decoder:
//
//   8   signature 89 50 4E 47 0D 0A 1A 0A
//   chunk*  length u32 (big-endian, below 2^31) | type (4 letters) | data | CRC-32 of type + data
//
// IHDR comes first, IEND last. The walk gives the ancillary chunks that carry
// what a user would miss in a restored file (colour space, resolution, text,
// time, Exif) and the number of IDAT bytes, which bounds the pixel data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kwz {

inline constexpr size_t PngSignatureSize = 8;

// A chunk inside a buffer that outlives the view.
struct PngChunkView {
  uint8_t type[4];
  const uint8_t* data;
  uint32_t length;
};

struct PngChunkScan {
  std::vector<PngChunkView> kept;  // in file order
  uint64_t idatBytes = 0;
};

// True for the first four signature bytes 0x89 'P' 'N' 'G'.
bool IsPngSignature(const uint8_t* b);

// Walks the chunks from the signature to IEND. Empty when the file is whole,
// else the reason: the signature is wrong, IHDR is not first, a chunk runs
// past the end, its length is 2^31 or more, its type is not four letters, its
// CRC is wrong (naming the chunk), a critical chunk is unknown, or IEND is
// missing.
std::string ScanPngChunks(const uint8_t* file, size_t size, PngChunkScan& scan);

// iCCP, sRGB, gAMA, cHRM, pHYs, tEXt, zTXt, iTXt, tIME and eXIf.
bool IsKeptPngChunk(const uint8_t* type);

// CRC-32 (ISO 3309, as PNG uses it) of n bytes, continuing from crc.
uint32_t PngCrc(uint32_t crc, const uint8_t* bytes, size_t n);

// Appends one whole chunk: length, type, data and CRC.
void AppendPngChunk(std::vector<uint8_t>& out, const uint8_t* type, const uint8_t* data,
                    uint32_t length);

}  // namespace kwz
