#include "fastcoder/class_boundaries.h"

namespace kwz {

void ChooseClassBoundaries(const uint32_t h[256], uint32_t size, uint32_t rowLen, int classCount,
                           uint8_t* boundaries) {
  const int needed = classCount - 1;
  // step = ceil((size - rowLen) / classCount), at least 1 for planes of one row.
  int64_t step = (int64_t{size} - rowLen - 1 + classCount) / classCount;
  if (step < 1) step = 1;
  int64_t acc = step;
  int written = 0;
  for (int v = 0; v < 256 && written < needed; ++v) {
    acc -= h[v];
    // A histogram that counts fewer codes than the plane has positions would
    // run out of values before the last boundary: the remaining boundaries
    // then take the last values, so the decoder always reads classCount - 1
    // increasing values. A full histogram is never affected, since it could
    // only complete by taking every remaining value anyway.
    const bool forced = needed - written >= 256 - v;
    if (acc < 1 || forced) {
      if (acc < 1) acc += step;
      boundaries[written++] = static_cast<uint8_t>(v);
    }
  }
}

}  // namespace kwz
