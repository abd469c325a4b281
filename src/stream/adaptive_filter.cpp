/*
 * Supplies the three sample coders that plug into the adaptive predictor's shared pass, and the
 * entry points that run one pass over a plane with each of them. The lossless and near-lossless
 * encoders replace samples with residual codes in place and tally the codes of inner samples in
 * counts. The inverse coder turns the codes back into samples. The constructor seeds the four
 * threshold tables and their activity maps before any pass runs.
 */
#include "stream/adaptive_filter.h"

#include "stream/near_lossless_step.h"
#include "stream/prediction_filters.h"
#include "stream/residual_tables.h"

namespace kwz {

namespace {

constexpr int32_t InitialThresholds[4][4] = {
    {7, 16, 31, 66}, {8, 10, 20, 36}, {10, 30, 48, 65}, {8, 20, 28, 32}};

// Lossless encoder: zigzag codes of the source samples.
struct LosslessCoder {
  uint8_t* plane;
  uint32_t* counts;
  int First() const { return plane[0]; }
  int Edge(size_t i, int p) const {
    const int x = plane[i];
    plane[i] = Zigzag(x - p);
    return x;
  }
  int Inner(size_t i, int p) const {
    const int x = plane[i];
    const uint8_t code = Zigzag(x - p);
    plane[i] = code;
    ++counts[code];
    return x;
  }
};

// Near-lossless encoder: r holds the source samples and receives the
// reconstruction, from which the predictions are made.
struct NearLosslessCoder {
  uint8_t* plane;
  uint8_t* r;
  uint32_t* counts;
  ResidualTables tables;
  int First() const {
    r[0] = plane[0];
    return plane[0];
  }
  int Edge(size_t i, int p) const {
    const CodedSample s = NearLosslessResidual(tables, p, plane[i], r[i]);
    plane[i] = s.code;
    r[i] = s.value;
    return s.value;
  }
  int Inner(size_t i, int p) const {
    const CodedSample s = NearLosslessResidual(tables, p, plane[i], r[i]);
    plane[i] = s.code;
    r[i] = s.value;
    ++counts[s.code];
    return s.value;
  }
};

// Decoder: codes back to samples.
struct InverseCoder {
  uint8_t* plane;
  ResidualTables tables;
  int First() const { return plane[0]; }
  int Edge(size_t i, int p) const {
    // The sum wraps modulo 256. Example: p 250 with a residual of 10 gives 260 & 255 = 4.
    const int x = (p + tables.residualOfCode[plane[i]]) & 255;
    plane[i] = static_cast<uint8_t>(x);
    return x;
  }
  int Inner(size_t i, int p) const { return Edge(i, p); }
};

}  // namespace

// rows_ holds three rows of width + 2 samples, and every entry starts as the first sample.
AdaptiveFilter::AdaptiveFilter(uint32_t width, uint8_t firstSample)
    : width_(width),
      rows_(3 * (static_cast<size_t>(width) + 2), firstSample),
      slots1_(static_cast<size_t>(width) + 1),
      slots2_(static_cast<size_t>(width) + 1) {
  for (int t = 0; t < 4; ++t) {
    for (int j = 0; j < 4; ++j) thresholds_[t][j] = InitialThresholds[t][j];
  }
  // Table 0 and table 3 skip activity 0, which is the other table's.
  for (int t = 0; t < 4; ++t) {
    for (int v = 0; v < Centre; ++v) {
      int bucket = 0;
      // bucket counts the thresholds at or below v. Example, table 0 {7, 16, 31, 66}: v 20 passes
      // 7 and 16, giving 2, and v 70 gives 4.
      for (int j = 0; j < 4; ++j) bucket += thresholds_[t][j] <= v;
      if (v > 0 || t == 1 || t == 2) MapEntry(t, v) = static_cast<uint8_t>(bucket);
    }
  }
  stageMaps_[0][0] = stageMaps_[1][0] = 0;
}

void ForwardAdaptive(uint8_t* plane, uint32_t w, uint32_t h, uint32_t* counts) {
  // An empty plane returns here, before plane[0] is read as the filter's first sample.
  if (w == 0 || h == 0) return;
  AdaptiveFilter filter(w, plane[0]);
  LosslessCoder coder{plane, counts};
  filter.Run(h, coder);
}

void ForwardAdaptiveNearLossless(uint8_t* plane, uint32_t w, uint32_t h, uint8_t* r, int e,
                                 uint32_t* counts) {
  if (w == 0 || h == 0) return;
  AdaptiveFilter filter(w, plane[0]);
  NearLosslessCoder coder{plane, r, counts, ResidualTables(e)};
  filter.Run(h, coder);
}

// plane comes in as codes and leaves as samples. Its first entry is passed through unchanged as
// the first sample.
void InverseAdaptive(uint8_t* plane, uint32_t w, uint32_t h, int e) {
  if (w == 0 || h == 0) return;
  AdaptiveFilter filter(w, plane[0]);
  InverseCoder coder{plane, ResidualTables(e)};
  filter.Run(h, coder);
}

}  // namespace kwz
