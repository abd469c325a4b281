// Kind 1: the median edge detector. The first sample passes through, the
// rest of row 0 is predicted from the left, column 0 from above, every other
// sample from its left, upper and upper-left neighbours.
#include <cstddef>

#include "core/near_lossless_step.h"
#include "filter/prediction_filters.h"
#include "core/residual_tables.h"

namespace kwz {
namespace {

// min(W, N) when NW >= max(W, N), max(W, N) when NW <= min(W, N), otherwise
// W + N - NW: the same as W + N - NW clamped to [min, max], without branches.
inline int MedPredict(int left, int up, int upLeft) {
  const int hi = left > up ? left : up;
  const int lo = left > up ? up : left;
  const int plane = left + up - upLeft;
  return plane < lo ? lo : (plane > hi ? hi : plane);
}

}  // namespace

void ForwardMed(uint8_t* plane, uint32_t w, uint32_t h, uint32_t* counts) {
  if (w == 0 || h == 0) return;
  // Counted locally: stores into the plane could otherwise alias the counters.
  uint32_t local[256] = {};
  // Backwards, so every prediction still reads source samples.
  for (uint32_t y = h - 1; y >= 1; --y) {
    uint8_t* row = plane + static_cast<size_t>(y) * w;
    const uint8_t* up = row - w;
    for (uint32_t x = w - 1; x >= 1; --x) {
      const uint8_t code = Zigzag(row[x] - MedPredict(row[x - 1], up[x], up[x - 1]));
      row[x] = code;
      ++local[code];
    }
    const uint8_t code = Zigzag(row[0] - up[0]);
    row[0] = code;
    ++local[code];
  }
  for (int c = 0; c < 256; ++c) counts[c] += local[c];
  for (uint32_t x = w - 1; x >= 1; --x) plane[x] = Zigzag(plane[x] - plane[x - 1]);
}

void ForwardMedNearLossless(uint8_t* plane, uint32_t w, uint32_t h, uint8_t* r, int e,
                            uint32_t* counts) {
  if (w == 0 || h == 0) return;
  const ResidualTables t(e);
  r[0] = plane[0];
  for (uint32_t x = 1; x < w; ++x) {
    const CodedSample s = NearLosslessResidual(t, r[x - 1], plane[x], r[x]);
    plane[x] = s.code;
    r[x] = s.value;
  }
  for (uint32_t y = 1; y < h; ++y) {
    uint8_t* row = plane + static_cast<size_t>(y) * w;
    uint8_t* rec = r + static_cast<size_t>(y) * w;
    const uint8_t* recUp = rec - w;
    CodedSample s = NearLosslessResidual(t, recUp[0], row[0], rec[0]);
    row[0] = s.code;
    rec[0] = s.value;
    ++counts[s.code];
    for (uint32_t x = 1; x < w; ++x) {
      s = NearLosslessResidual(t, MedPredict(rec[x - 1], recUp[x], recUp[x - 1]), row[x], rec[x]);
      row[x] = s.code;
      rec[x] = s.value;
      ++counts[s.code];
    }
  }
}

void InverseMed(uint8_t* plane, uint32_t w, uint32_t h, int e) {
  if (w == 0 || h == 0) return;
  const ResidualTables t(e);
  for (uint32_t x = 1; x < w; ++x) {
    plane[x] = static_cast<uint8_t>((plane[x - 1] + t.residualOfCode[plane[x]]) & 255);
  }
  for (uint32_t y = 1; y < h; ++y) {
    uint8_t* row = plane + static_cast<size_t>(y) * w;
    const uint8_t* up = row - w;
    row[0] = static_cast<uint8_t>((up[0] + t.residualOfCode[row[0]]) & 255);
    for (uint32_t x = 1; x < w; ++x) {
      const int p = MedPredict(row[x - 1], up[x], up[x - 1]);
      row[x] = static_cast<uint8_t>((p + t.residualOfCode[row[x]]) & 255);
    }
  }
}

}  // namespace kwz
