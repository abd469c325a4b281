#include "image/png_metadata.h"

#include <cstring>

#include "platform/byte_order.h"

namespace kwz {

namespace {

constexpr uint32_t HeaderLength = 13;
constexpr size_t ColourTypeAt = 9;
constexpr size_t BitDepthAt = 8;

bool IsPlace(const PngChunkView& c) {
  return c.length == 0 && (PngTypeIs(c.type, "PLTE") || PngTypeIs(c.type, "IDAT"));
}

// A chunk that is true only for its file's colour type and depth.
bool DependsOnLayout(const PngChunkView& c) {
  return IsLayoutPngChunk(c.type) || (PngTypeIs(c.type, "PLTE") && c.length > 0);
}

bool IsLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// An entry a block may hold at position i.
bool ValidEntry(const PngChunkView& c, size_t i) {
  for (int k = 0; k < 4; ++k) {
    if (!IsLetter(c.type[k])) return false;
  }
  if (PngTypeIs(c.type, "IHDR")) return i == 0 && c.length == HeaderLength;
  if (PngTypeIs(c.type, "IDAT")) return c.length == 0;
  if (PngTypeIs(c.type, "PLTE")) return c.length % 3 == 0 && c.length <= 768;
  return (c.type[0] & 0x20) != 0;  // any other entry is an ancillary chunk
}

}  // namespace

bool HoldsLayoutChunks(const PngChunkScan& scan) {
  for (const PngChunkView& c : scan.kept) {
    if (DependsOnLayout(c)) return true;
  }
  return false;
}

std::vector<PngChunkView> PngMetadataEntries(const PngChunkScan& scan, const uint8_t* header) {
  // A place says something only when a chunk follows it before the next
  // place.
  std::vector<PngChunkView> entries;
  const std::vector<PngChunkView>& kept = scan.kept;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (!IsPlace(kept[i]) || (i + 1 < kept.size() && !IsPlace(kept[i + 1]))) {
      entries.push_back(kept[i]);
    }
  }
  if (header) {
    PngChunkView c{};
    std::memcpy(c.type, "IHDR", 4);
    c.data = header;
    c.length = HeaderLength;
    entries.insert(entries.begin(), c);
  }
  return entries;
}

std::unique_ptr<AttachedBlock> BuildPngMetadata(const std::vector<PngChunkView>& entries) {
  uint64_t n = 4;
  for (const PngChunkView& c : entries) n += 8 + uint64_t{c.length};
  // Chunks come from one file held in memory, so n stays far below 4 GiB
  // for every file the reader accepts; refuse rather than wrap.
  if (n > 0xFFFFFFF0u) return nullptr;
  auto block = NewAttachedBlock(PngMetadataTag, static_cast<uint32_t>(n));
  uint8_t* out = block->payload.data();
  Store32(out, static_cast<uint32_t>(entries.size()));
  out += 4;
  for (const PngChunkView& c : entries) {
    std::memcpy(out, c.type, 4);
    Store32(out + 4, c.length);
    if (c.length > 0) std::memcpy(out + 8, c.data, c.length);
    out += 8 + size_t{c.length};
  }
  return block;
}

bool ParsePngMetadata(const AttachedBlock& block, std::vector<PngChunkView>& entries) {
  entries.clear();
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
    if (c.length >= 0x80000000u || size - at - 8 < c.length || !ValidEntry(c, i)) return false;
    c.data = p + at + 8;
    entries.push_back(c);
    at += 8 + size_t{c.length};
  }
  return size - at < 4;
}

PngPlacedChunks PlacePngChunks(const std::vector<PngChunkView>& entries) {
  PngPlacedChunks placed;
  std::vector<PngChunkView>* group = &placed.beforePalette;
  for (const PngChunkView& c : entries) {
    if (PngTypeIs(c.type, "IHDR")) {
      placed.hasHeader = true;
      placed.bitDepth = c.data[BitDepthAt];
      placed.colourType = c.data[ColourTypeAt];
    } else if (IsPlace(c)) {
      group = PngTypeIs(c.type, "PLTE") ? &placed.afterPalette : &placed.afterData;
    } else {
      group->push_back(c);
    }
  }
  return placed;
}

}  // namespace kwz
