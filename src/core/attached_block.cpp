/*
 * Builds zero-filled attached blocks whose size is the payload length rounded up to a multiple of
 * four, never zero.
 */
#include "core/attached_block.h"

namespace kwz {

std::unique_ptr<AttachedBlock> NewAttachedBlock(uint32_t tag, uint32_t n) {
  // Worked values: n=0 gives 4, n=5 gives 8, n=8 stays 8.
  const uint64_t size = (uint64_t{n} + (n == 0 ? 1 : 0) + 3) & ~uint64_t{3};
  auto block = std::make_unique<AttachedBlock>();
  block->tag = tag;
  block->payload.assign(static_cast<size_t>(size), 0);
  return block;
}

}  // namespace kwz
