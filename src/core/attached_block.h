// An opaque block that travels with one image record: a 32-bit tag, a 32-bit
// size (a multiple of 4, at least 4) and that many bytes. The container stores
// and returns it without looking inside; tag 0x100 holds the archive
// information of a headerless raw file.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace kwz {

inline constexpr uint32_t RawArchiveInfoTag = 0x100;

struct AttachedBlock {
  uint32_t tag = 0;
  std::vector<uint8_t> payload;  // size() is the block's size field

  uint32_t size() const { return static_cast<uint32_t>(payload.size()); }
};

// A zero-filled block for n payload bytes: size = (n + (n == 0) + 3) rounded
// down to a multiple of 4.
std::unique_ptr<AttachedBlock> NewAttachedBlock(uint32_t tag, uint32_t n);

}  // namespace kwz
