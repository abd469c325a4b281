// The attached block that carries a PNG file's ancillary chunks through a
// .kwz record, so that a restored PNG gets them back in their places. Other
// readers of the container skip it. Payload, little-endian:
//
//   u32 n                            number of entries
//   n x { type (4 letters), u32 L, L data bytes }   in the source file's order
//   zero bytes up to the block size (a multiple of 4)
//
// An entry is an ancillary chunk (IsKeptPngChunk), a truecolour image's
// suggested palette (PLTE, L > 0), or one of these:
//   IHDR, L = 13  first, the source's header: the image is written back in
//                 its colour type and depth where it can be. Present when
//                 the record's own form would not give them back (a palette
//                 kept at a smaller depth, a palette that becomes grey) and
//                 a chunk depends on them (IsLayoutPngChunk, a suggested
//                 palette), and for every palette record of a smaller depth.
//   PLTE, L = 0   the place of a palette image's PLTE: the entries after it
//                 followed the palette in the source
//   IDAT, L = 0   the place of the image data: the entries after it followed
//                 the image data
// A place is marked only when a chunk follows it. Blocks written before
// places and headers existed hold neither, and all
// their chunks go right after IHDR. A record read from a PNG always carries
// the block, with n = 0 when the file had no such chunk, so that the restore
// knows the image came from a PNG.
#pragma once

#include <memory>
#include <vector>

#include "core/attached_block.h"
#include "image/png_chunks.h"

namespace kwz {

// The bytes 0x89 'P' 'N' 'G' read as a little-endian tag.
inline constexpr uint32_t PngMetadataTag = 0x474E5089;

// True when the file holds a chunk that is true only for its colour type
// and depth (IsLayoutPngChunk, a suggested palette).
bool HoldsLayoutChunks(const PngChunkScan& scan);

// The entries for a scanned file: its kept chunks with the places that a
// chunk follows, and first, when given, the header to write back (13 bytes:
// the file's, as non-interlaced, since the writer writes no other).
std::vector<PngChunkView> PngMetadataEntries(const PngChunkScan& scan, const uint8_t* header);

// The block of the entries, or null when they would not fit 4 GiB.
std::unique_ptr<AttachedBlock> BuildPngMetadata(const std::vector<PngChunkView>& entries);

// The entries of a block, as views into it. False when the block is damaged:
// wrong tag, a count or length that runs past the end, an entry that is none
// of the above, or more than three bytes after the last entry.
bool ParsePngMetadata(const AttachedBlock& block, std::vector<PngChunkView>& entries);

// The entries of a block sorted by place, for the writer.
struct PngPlacedChunks {
  bool hasHeader = false;
  uint8_t colourType = 0;  // of the source, when hasHeader
  uint8_t bitDepth = 0;
  std::vector<PngChunkView> beforePalette;  // right after IHDR
  std::vector<PngChunkView> afterPalette;   // after PLTE (before the image data)
  std::vector<PngChunkView> afterData;      // after the image data (before IEND)
};
PngPlacedChunks PlacePngChunks(const std::vector<PngChunkView>& entries);

}  // namespace kwz
