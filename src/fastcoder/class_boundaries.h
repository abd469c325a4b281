// Activity-class boundaries of a model-flag plane, chosen from the histogram
// of filter codes that the filter counted (CodeCounts).
#pragma once

#include <cstdint>

namespace kwz {

// Fills boundaries[0 .. classCount - 2] with strictly increasing values
// 0..255 that split the histogram h[256] into classCount classes of about
// (size - rowLen) / classCount codes each.
void ChooseClassBoundaries(const uint32_t h[256], uint32_t size, uint32_t rowLen, int classCount,
                           uint8_t* boundaries);

}  // namespace kwz
