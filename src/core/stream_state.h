// The coding state of the image being written or read. The container fills
// it at the start of every image; the transforms and coders read it.
#pragma once

#include <cstdint>

#include "core/channel_record.h"
#include "core/progress.h"

namespace kwz {

inline constexpr int32_t FormatVersion = 0x200;

struct StreamState {
  int32_t formatVersion = FormatVersion;  // decoded from the record magic when reading
  int32_t bytesPerPixel = 0;              // ((bits & 63) + 7) >> 3
  int32_t maxError = 0;                   // near-lossless bound, 0 = lossless
  int32_t slowCoder = 0;                  // 1 when the range-coder models code the image
  int32_t estimateOnly = 0;               // 1 while the filter search only measures
  uint32_t estimatedBits = 0;             // result of an estimate-only run
  int32_t currentFilterKind = 0;          // mode bits of the channel being coded
  int32_t currentModelFlag = 0;
  ChannelRecord channels[4];              // filter-path parameters, per channel
  ProgressSink progress;                  // told after each coding stage
};

}  // namespace kwz
