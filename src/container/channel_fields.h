// The channel parameters at the start of a filter-path payload, in channel
// (byte) order: 6 bits position | mode << 2; the offset (8 bits) when the
// channel is decorrelated; coef[0] + 64 and coef[1] + 64 (8 bits each) for
// positions 2 and 3, and coef[2] + 64 for position 3, decorrelated or not.
#pragma once

#include "image/image_record.h"
#include "core/bit_reader.h"
#include "core/bit_writer.h"
#include "core/stream_state.h"

namespace kwz {

// The 4-bit maxError field precedes the channels of grey 8-bit images and of
// images of 3 or 4 bytes per pixel; palette and 16-bit images are lossless.
bool HasMaxErrorField(const ImageRecord& image);

void WriteChannelFields(BitWriter& out, const StreamState& state);

// Fills state.channels; false when the fields cannot come from a valid
// stream: positions that are not a permutation of 0..B-1, filter kind 3, or
// decorrelation of the channel at position 0.
bool ReadChannelFields(BitReader& in, StreamState& state);

}  // namespace kwz
