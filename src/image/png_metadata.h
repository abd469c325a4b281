// The attached block that carries a PNG file's metadata chunks through a
// .kwz record, so that a restored PNG gets them back. Other readers of the
// container skip it. Payload, little-endian:
//
//   u32 n                            number of chunks
//   n x { type (4 letters), u32 L, L data bytes }   in the source file's order
//   zero bytes up to the block size (a multiple of 4)
//
// A record read from a PNG always carries the block, with n = 0 when the file
// had no such chunk, so that the restore knows the image came from a PNG.
#pragma once

#include <memory>
#include <vector>

#include "image/png_chunks.h"
#include "core/attached_block.h"

namespace kwz {

// The bytes 0x89 'P' 'N' 'G' read as a little-endian tag.
inline constexpr uint32_t PngMetadataTag = 0x474E5089;

std::unique_ptr<AttachedBlock> BuildPngMetadata(const std::vector<PngChunkView>& chunks);

// The chunks of a block, as views into it. False when the block is damaged:
// wrong tag, a count or length that runs past the end, a chunk type that is
// not one of the kept ones, or more than three bytes after the last chunk.
bool ParsePngMetadata(const AttachedBlock& block, std::vector<PngChunkView>& chunks);

}  // namespace kwz
