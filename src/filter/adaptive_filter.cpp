#include "filter/adaptive_filter.h"

#include "core/near_lossless_step.h"
#include "filter/prediction_filters.h"
#include "core/residual_tables.h"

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
  Coded Inner(size_t i, int p) const {
    const int x = plane[i];
    const uint8_t code = Zigzag(x - p);
    plane[i] = code;
    ++counts[code];
    return {x, x - p};
  }
};

// Near-lossless encoder: r holds the source samples and receives the
// reconstruction, from which the predictions are made.
struct NearLosslessTables {
  explicit NearLosslessTables(int e) : tables(e) {
    for (int i = 0; i < 256; ++i) stepOfResidual[i] = tables.residualOfCode[tables.codeOfResidual[i]];
  }
  ResidualTables tables;
  // The quantised residual of each residual: the two lookups of the step in one.
  int32_t stepOfResidual[256];
};

struct NearLosslessCoder {
  uint8_t* plane;
  uint8_t* r;
  uint32_t* counts;
  const NearLosslessTables* t;
  int First() const {
    r[0] = plane[0];
    return plane[0];
  }
  int Edge(size_t i, int p) const {
    const CodedSample s = NearLosslessResidual(t->tables, p, plane[i], r[i]);
    plane[i] = s.code;
    r[i] = s.value;
    return s.value;
  }
  // NearLosslessResidual with p taken modulo 256.
  Coded Inner(size_t i, int p) const {
    const int v = plane[i], x = r[i];
    const int residual = (v - p) & 255;
    const int rebuilt = (p + t->stepOfResidual[residual]) & 255;
    const bool exact = AbsDiff(x, (x - v + rebuilt) & 255) > 16;
    const uint8_t code =
        exact ? t->tables.exactCodeOfResidual[residual] : t->tables.codeOfResidual[residual];
    const int value = exact ? v : rebuilt;
    plane[i] = code;
    r[i] = static_cast<uint8_t>(value);
    ++counts[code];
    return {value, value - p};
  }
};

// Decoder: codes back to samples.
struct InverseCoder {
  uint8_t* plane;
  const int32_t* residualOfCode;
  int First() const { return plane[0]; }
  int Edge(size_t i, int p) const {
    const int x = (p + residualOfCode[plane[i]]) & 255;
    plane[i] = static_cast<uint8_t>(x);
    return x;
  }
  Coded Inner(size_t i, int p) const {
    const int offset = residualOfCode[plane[i]];
    const int x = (p + offset) & 255;
    plane[i] = static_cast<uint8_t>(x);
    return {x, offset};
  }
};

}  // namespace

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
      for (int j = 0; j < 4; ++j) bucket += thresholds_[t][j] <= v;
      if (v > 0 || t == 1 || t == 2) MapEntry(t, v) = static_cast<uint8_t>(bucket);
    }
  }
  stageMaps_[0][0] = stageMaps_[1][0] = 0;
}

void ForwardAdaptive(uint8_t* plane, uint32_t w, uint32_t h, uint32_t* counts) {
  if (w == 0 || h == 0) return;
  AdaptiveFilter filter(w, plane[0]);
  filter.Run(h, LosslessCoder{plane, counts});
}

void ForwardAdaptiveNearLossless(uint8_t* plane, uint32_t w, uint32_t h, uint8_t* r, int e,
                                 uint32_t* counts) {
  if (w == 0 || h == 0) return;
  AdaptiveFilter filter(w, plane[0]);
  const NearLosslessTables tables(e);
  filter.Run(h, NearLosslessCoder{plane, r, counts, &tables});
}

void InverseAdaptive(uint8_t* plane, uint32_t w, uint32_t h, int e) {
  if (w == 0 || h == 0) return;
  AdaptiveFilter filter(w, plane[0]);
  const ResidualTables tables(e);
  filter.Run(h, InverseCoder{plane, tables.residualOfCode});
}

}  // namespace kwz
