// Inter-channel prediction: a channel of an interleaved image becomes its
// difference from a prediction made of the channels coded before it, and back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/channel_record.h"

namespace kwz {

// An interleaved pixel array: count pixels of bytesPerPixel bytes each.
struct PixelArray {
  uint8_t* pixels;
  size_t count;
  int bytesPerPixel;
};

// plane[i] = byte ch of pixel i, minus offset and prediction when ch is
// decorrelated (all modulo 256).
void ExtractChannel(const PixelArray& image, const ChannelRecord channels[4], int ch,
                    uint8_t* plane);

// The inverse: byte ch of pixel i from plane[i], the references being read
// from the image as it stands.
void InsertChannel(PixelArray& image, const ChannelRecord channels[4], int ch, const uint8_t* plane);

// Byte ch of every pixel, plain.
void CopyChannelOut(const PixelArray& image, int ch, uint8_t* plane);
void CopyChannelIn(PixelArray& image, int ch, const uint8_t* plane);

}  // namespace kwz
