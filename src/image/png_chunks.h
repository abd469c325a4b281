// The chunk structure of a PNG file, checked apart from the decoder:
//
//   8   signature 89 50 4E 47 0D 0A 1A 0A
//   chunk*  length u32 (big-endian, below 2^31) | type (4 letters) | data | CRC-32 of type + data
//
// IHDR comes first, IEND last. The walk gives the header, the ancillary
// chunks a restored file should carry again, in file order with the places
// of the palette and the image data marked among them, and the number of
// IDAT bytes, which bounds the pixel data.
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
  PngChunkView header{};  // IHDR
  // In file order: every kept chunk (IsKeptPngChunk), the PLTE of a
  // truecolour image (a suggested palette), and, as empty PLTE and IDAT
  // chunks, the places of a palette image's PLTE and of the first IDAT.
  std::vector<PngChunkView> kept;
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

// The ancillary chunks a restored file carries again: the known ones that
// describe colour (iCCP, sRGB, gAMA, cHRM, cICP, mDCV, cLLI), size (pHYs),
// text, time and Exif (tEXt, zTXt, iTXt, tIME, eXIf), those that describe
// the pixels' layout (IsLayoutPngChunk), and any other ancillary chunk whose
// safe-to-copy bit (lower case fourth letter) is set. Others (an unknown
// chunk not safe to copy, an animation's frames) are left out.
bool IsKeptPngChunk(const uint8_t* type);

// sBIT, bKGD, hIST, tRNS, sPLT, pCAL, sCAL, oFFs and sTER: chunks that are
// true only for the colour type and depth of their file.
bool IsLayoutPngChunk(const uint8_t* type);

// True for the type name.
bool PngTypeIs(const uint8_t* type, const char* name);

// CRC-32 (ISO 3309, as PNG uses it) of n bytes, continuing from crc.
uint32_t PngCrc(uint32_t crc, const uint8_t* bytes, size_t n);

// Appends one whole chunk: length, type, data and CRC.
void AppendPngChunk(std::vector<uint8_t>& out, const uint8_t* type, const uint8_t* data,
                    uint32_t length);

}  // namespace kwz
