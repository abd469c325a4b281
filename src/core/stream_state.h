// The coding parameters of the image being written or read, and what a coder
// is told about the channel it codes. The container fills a StreamState for
// every image (the writer from the filter search, the reader from the
// stream) and then hands it on unchanged; nothing written while coding
// lives in it.
#pragma once

#include <cstdint>

#include "core/channel_record.h"

namespace kwz {

inline constexpr int32_t FormatVersion = 0x200;

struct StreamState {
  int32_t formatVersion = FormatVersion;  // decoded from the record magic when reading
  int32_t bytesPerPixel = 0;              // ((bits & 63) + 7) >> 3
  int32_t maxError = 0;                   // near-lossless bound, 0 = lossless
  int32_t slowCoder = 0;                  // 1 when the range-coder models code the image
  ChannelRecord channels[4];              // filter-path parameters, per channel
};

// The channel (or whole image) a coder codes: an argument of every encoder
// and decoder, never state they share.
struct ChannelCoding {
  int filterKind = 0;         // 0, 1 or 2: how the bytes were filtered
  int modelFlag = 0;          // 1: the coder's own modelling mode
  int maxError = 0;           // near-lossless bound the coder quantises with
  bool estimateOnly = false;  // the filter search only measures the coding
};

}  // namespace kwz
