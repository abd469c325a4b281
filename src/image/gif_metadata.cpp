/*
 * Converts a frame's graphic control values to and from the four-byte payload of the GIF attached
 * block, keeping the extension's own byte order.
 */
#include "image/gif_metadata.h"

#include "platform/byte_order.h"

namespace kwz {

namespace {

constexpr uint32_t PayloadSize = 4;

}  // namespace

std::unique_ptr<AttachedBlock> BuildGifMetadata(const GifFrameControl& control) {
  auto block = NewAttachedBlock(GifMetadataTag, PayloadSize);
  uint8_t* p = block->payload.data();
  p[0] = control.fields;
  Store16(p + 1, control.delay);
  p[3] = control.transparentIndex;
  return block;
}

bool ParseGifMetadata(const AttachedBlock& block, GifFrameControl& control) {
  // Any other tag or length is refused, so a block from another format is never read as GIF
  // control data.
  if (block.tag != GifMetadataTag || block.payload.size() != PayloadSize) return false;
  const uint8_t* p = block.payload.data();
  control.fields = p[0];
  control.delay = static_cast<uint16_t>(Load16(p + 1));
  control.transparentIndex = p[3];
  return true;
}

}  // namespace kwz
