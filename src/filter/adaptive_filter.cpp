#include "filter/adaptive_filter.h"

#include <cstring>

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

AdaptiveFilter::AdaptiveFilter(uint32_t width) : width_(width) {
  for (int t = 0; t < 4; ++t) {
    for (int j = 0; j < 4; ++j) thresholds_[t][j] = InitialThresholds[t][j];
  }
  // Each map is a staircase rising by one at every threshold. Table 0 and
  // table 3 skip activity 0, which is the other table's.
  for (int t = 0; t < 4; ++t) {
    int v = (t == 0 || t == 3) ? 1 : 0;
    for (int bucket = 0; bucket <= 4; ++bucket) {
      const int end = bucket < 4 ? thresholds_[t][bucket] : Centre;
      for (; v < end; ++v) MapEntry(t, v) = static_cast<uint8_t>(bucket);
    }
  }
  stageMaps_[0][0] = stageMaps_[1][0] = 0;
  // Three sample rows, two pairs of pair rows, the blocks.
  const size_t stride = static_cast<size_t>(width) + Slack;
  const size_t blockCount = (static_cast<size_t>(width) + Lane - 1) / Lane;
  store_.assign(7 * stride + blockCount * BlockSize, 0);
  int16_t* next = store_.data();
  auto take = [&] {
    int16_t* row = next;
    next += stride;
    return row;
  };
  for (int16_t*& row : rows_) row = take();
  for (int i = 0; i < 2; ++i) {
    pairs1_[i] = take();
    pairs2_[i] = take();
  }
  blocks_ = next;
}

namespace {

// Eight columns at once. The values stay within 16 bits: samples are
// 0..255, the largest sum is 70·255 + 31 and an activity at most 4·255.
using Lanes = int16_t __attribute__((vector_size(16)));
using SampleBytes = uint8_t __attribute__((vector_size(8)));
static_assert(sizeof(Lanes) == 8 * sizeof(int16_t));

inline Lanes Load(const int16_t* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void Store(int16_t* p, Lanes v) { std::memcpy(p, &v, sizeof v); }
inline Lanes Abs(Lanes v) {
  const Lanes sign = v >> 15;
  return (v ^ sign) - sign;
}

}  // namespace

void AdaptiveFilter::PrepareRow(uint32_t y) {
  const int16_t* const up = Row(y - 1);
  const int16_t* const up2 = Row(y >= 2 ? y - 2 : 0);
  const int16_t* const pairs1 = pairs1_[(y - 1) & 1];
  const int16_t* const pairs2 = pairs2_[(y - 1) & 1];
  int16_t* block = blocks_;
  for (uint32_t c = 1; c < width_; c += Lane, block += BlockSize) {
    const Lanes NWW = Load(up + c - 1), NW = Load(up + c), N = Load(up + c + 1);
    const Lanes NE = Load(up + c + 2);
    const Lanes NNW = Load(up2 + c), NN = Load(up2 + c + 1), NNE = Load(up2 + c + 2);
    Store(block + PartA * Lane, 16 * NE + 23 * N + 31 - 3 * (NN + NW));
    Store(block + PartB0 * Lane, N - NN - NW + 4);
    Store(block + PartB1 * Lane, (N - NW + 2) >> 2);
    Store(block + PartU2 * Lane, 3 * NE + N - NNE - NW + 4);
    Store(block + PartU3 * Lane, N + 2 * NW - NNW - NWW + 2);
    Store(block + PartWindow1 * Lane,
          Load(pairs1 + c - 1) + Load(pairs1 + c) + Load(pairs1 + c + 1));
    Store(block + PartWindow2 * Lane, Load(pairs2 + c) + Load(pairs2 + c + 1));
    Store(block + PartN * Lane, N);
    Store(block + PartNW * Lane, NW);
    Store(block + PartNE * Lane, NE);
  }
}

void AdaptiveFilter::RowPairs(uint32_t y) {
  const int16_t* const up = Row(y - 1);
  const int16_t* const cur = Row(y);
  int16_t* const pairs1 = pairs1_[y & 1];
  int16_t* const pairs2 = pairs2_[y & 1];
  const uint32_t w = width_;
  for (uint32_t c = 1; c < w; c += Lane) {
    const Lanes x = Load(cur + c + 1);
    Store(pairs1 + c, Abs(x - Load(cur + c)) - Abs(x - Load(up + c + 1)));
    Store(pairs2 + c, Abs(x - Load(up + c)) - Abs(x - Load(up + c + 2)));
  }
  pairs1[w] = pairs1[w - 1];
  pairs2[w] = pairs2[w - 1];
}

void AdaptiveFilter::EncodeLossless(uint8_t* plane, uint32_t height, uint32_t* counts) {
  if (height == 0 || width_ == 0) return;
  const uint32_t w = width_;
  LosslessCoder coder{plane, counts};
  FirstRow(coder);
  for (uint32_t y = 1; y < height; ++y) {
    const int16_t* const up = Row(y - 1);
    const int16_t* const up2 = Row(y >= 2 ? y - 2 : 0);
    int16_t* const cur = Row(y);
    const int16_t* const before1 = pairs1_[(y - 1) & 1];
    const int16_t* const before2 = pairs2_[(y - 1) & 1];
    const int16_t* const pairs1 = pairs1_[y & 1];
    const int16_t* const pairs2 = pairs2_[y & 1];
    uint8_t* const row = plane + static_cast<size_t>(y) * w;

    // The whole row first, then column 0 against the sample above.
    uint32_t copied = 0;
    for (; copied + Lane <= w; copied += Lane) {
      SampleBytes bytes;
      std::memcpy(&bytes, row + copied, sizeof bytes);
      Store(cur + copied + 1, __builtin_convertvector(bytes, Lanes));
    }
    for (; copied < w; ++copied) cur[copied + 1] = row[copied];
    cur[0] = cur[1];
    cur[w + 1] = cur[w];
    const int above = up[1];
    pairs1_[y & 1][0] = static_cast<int16_t>(-AbsDiff(row[0], above));
    pairs2_[y & 1][0] = 0;
    row[0] = Zigzag(row[0] - above);

    // Every sample's pair, then all that does not depend on the buckets.
    RowPairs(y);
    int16_t* block = blocks_;
    for (uint32_t c = 1; c < w; c += Lane, block += BlockSize) {
      const Lanes WW = Load(cur + c - 1), W = Load(cur + c);
      const Lanes NWW = Load(up + c - 1), NW = Load(up + c), N = Load(up + c + 1);
      const Lanes NE = Load(up + c + 2);
      const Lanes NNW = Load(up2 + c), NN = Load(up2 + c + 1), NNE = Load(up2 + c + 2);
      const Lanes A = (16 * NE + 23 * N + 31 - 3 * (NN + NW - WW) + 28 * W) >> 6;
      const Lanes a1 = Load(pairs1 + c - 1) + Load(before1 + c - 1) + Load(before1 + c) +
                       Load(before1 + c + 1);
      const Lanes B0 = N + ((N + W - NN - NW + 4) >> 3);
      const Lanes B1 = W + ((N - NW + 2) >> 2);
      const Lanes a2 = Load(pairs2 + c - 1) + Load(before2 + c) + Load(before2 + c + 1);
      const Lanes U2 = 3 * NE + N - NNE - NW + 4;
      const Lanes U3 = N + W + 2 * NW - NNW - NWW + 2;
      Store(block + PartFullA * Lane, A);
      Store(block + PartD * Lane, (B0 ^ ((B0 ^ B1) & (a1 < 1))) - A);
      Store(block + PartU * Lane, U2 ^ ((U2 ^ U3) & (a2 < 0)));
      Store(block + PartA1 * Lane, a1);
      Store(block + PartA2 * Lane, a2);
      Store(block + PartX * Lane, Load(cur + c + 1));
    }

    // The buckets, sample by sample.
    const int16_t* q = blocks_;
    for (uint32_t c0 = 1; c0 < w; c0 += Lane, q += BlockSize) {
      const uint32_t n = std::min<uint32_t>(Lane, w - c0);
      for (uint32_t k = 0; k < n; ++k) {
        const int a1 = q[PartA1 * Lane + k];
        const Prediction p = Predict(q[PartFullA * Lane + k], q[PartD * Lane + k], a1,
                                     (a1 - 1) >> 31, q[PartU * Lane + k], q[PartA2 * Lane + k]);
        const int x = q[PartX * Lane + k];
        const int residual = x - p.P2;
        const uint8_t code = Zigzag(residual);
        row[c0 + k] = code;
        ++counts[code];
        if (AbsDiff(residual, 0) > 5) Adapt(x, p);
      }
    }
  }
}

void ForwardAdaptive(uint8_t* plane, uint32_t w, uint32_t h, uint32_t* counts) {
  if (w == 0 || h == 0) return;
  AdaptiveFilter filter(w);
  filter.EncodeLossless(plane, h, counts);
}

void ForwardAdaptiveNearLossless(uint8_t* plane, uint32_t w, uint32_t h, uint8_t* r, int e,
                                 uint32_t* counts) {
  if (w == 0 || h == 0) return;
  AdaptiveFilter filter(w);
  const NearLosslessTables tables(e);
  filter.Run(h, NearLosslessCoder{plane, r, counts, &tables});
}

void InverseAdaptive(uint8_t* plane, uint32_t w, uint32_t h, int e) {
  if (w == 0 || h == 0) return;
  AdaptiveFilter filter(w);
  const ResidualTables tables(e);
  filter.Run(h, InverseCoder{plane, tables.residualOfCode});
}

}  // namespace kwz
