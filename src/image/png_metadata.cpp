#include "image/png_metadata.h"

#include <cstring>

#include "platform/byte_order.h"

namespace kwz {

std::unique_ptr<AttachedBlock> BuildPngMetadata(const std::vector<PngChunkView>& chunks) {
  uint64_t n = 4;
  for (const PngChunkView& c : chunks) n += 8 + uint64_t{c.length};
  // Chunks come from one file held in memory, so n stays far below 4 GiB
  // for every file the reader accepts; refuse rather than wrap.
  if (n > 0xFFFFFFF0u) return nullptr;
  auto block = NewAttachedBlock(PngMetadataTag, static_cast<uint32_t>(n));
  uint8_t* out = block->payload.data();
  Store32(out, static_cast<uint32_t>(chunks.size()));
  out += 4;
  for (const PngChunkView& c : chunks) {
    std::memcpy(out, c.type, 4);
    Store32(out + 4, c.length);
    if (c.length > 0) std::memcpy(out + 8, c.data, c.length);
    out += 8 + size_t{c.length};
  }
  return block;
}

bool ParsePngMetadata(const AttachedBlock& block, std::vector<PngChunkView>& chunks) {
  chunks.clear();
  if (block.tag != PngMetadataTag || block.payload.size() < 4) return false;
  const uint8_t* p = block.payload.data();
  const size_t size = block.payload.size();
  const uint32_t n = Load32(p);
  size_t at = 4;
  for (uint32_t i = 0; i < n; ++i) {
    if (size - at < 8) return false;
    PngChunkView c{};
    std::memcpy(c.type, p + at, 4);
    c.length = Load32(p + at + 4);
    if (!IsKeptPngChunk(c.type) || c.length >= 0x80000000u || size - at - 8 < c.length) {
      return false;
    }
    c.data = p + at + 8;
    chunks.push_back(c);
    at += 8 + size_t{c.length};
  }
  return size - at < 4;
}

}  // namespace kwz
