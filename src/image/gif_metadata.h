// The attached block that carries a GIF frame's graphic control extension
// through a .kwz record: its transparent colour index, its delay and how it
// is disposed of. Other readers of the container skip it. Payload: the four
// data bytes of the extension as they stand in the file:
//
//   u8  packed fields   bits 2-4 disposal method, bit 1 user input,
//                       bit 0 a transparent index is given
//   u16 delay           in hundredths of a second, little-endian
//   u8  transparent colour index
//
// A frame carries the block only when its extension says something: a
// transparent index, a delay, a disposal method or user input.
#pragma once

#include <cstdint>
#include <memory>

#include "core/attached_block.h"

namespace kwz {

// The bytes 'G' 'I' 'F' '8' read as a little-endian tag.
inline constexpr uint32_t GifMetadataTag = 0x38464947;

struct GifFrameControl {
  uint8_t fields = 0;
  uint16_t delay = 0;
  uint8_t transparentIndex = 0;

  bool transparent() const { return (fields & 1) != 0; }
  int disposal() const { return (fields >> 2) & 7; }
  // True when the extension gives anything a frame without one lacks.
  bool saysSomething() const { return (fields & 0x1F) != 0 || delay != 0; }
};

std::unique_ptr<AttachedBlock> BuildGifMetadata(const GifFrameControl& control);

// False when the block is not a GIF block of four bytes.
bool ParseGifMetadata(const AttachedBlock& block, GifFrameControl& control);

}  // namespace kwz
