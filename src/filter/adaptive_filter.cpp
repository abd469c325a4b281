/*
 * Turns an 8-bit plane into residual codes with an adaptive two-stage predictor, or turns codes
 * back into samples. Each entry point builds a fresh AdaptiveFilter whose one buffer holds padded
 * int16 copies of three sample rows, alternating rows of two kinds of neighbour differences, and
 * per-Lane column blocks of precomputed terms. The coder structs supply First, Edge and Inner to
 * FirstRow and Run, so lossless, near-lossless and decoding differ only in how a sample and its
 * prediction become a code. The encoder fills whole blocks with eight-lane arithmetic and then
 * predicts sample by sample. The decoder learns each west neighbour only after decoding it, so
 * PrepareRow precomputes the terms from the rows above and DecodeRow adds the west terms one
 * column at a time.
 */
#include "filter/adaptive_filter.h"

#include <cstdlib>
#include <cstring>

#include "core/near_lossless_step.h"
#include "filter/prediction_filters.h"
#include "core/residual_tables.h"

namespace kwz {

namespace {

// Starting thresholds of the four activity tables, one row per table. If a row does not rise, the
// buckets it skips stay empty in the constructor's staircase.
constexpr int32_t InitialThresholds[4][4] = {
    {7, 16, 31, 66}, {8, 10, 20, 36}, {10, 30, 48, 65}, {8, 20, 28, 32}};

// Lossless encoder: zigzag codes of the source samples.
struct LosslessCoder {
  uint8_t* plane;
  uint32_t* counts;
  int First() const { return plane[0]; }
  // Stores the zigzag code of x - p in place and returns the source sample for later predictions;
  // unlike Inner it leaves counts untouched.
  int Edge(size_t i, int p) const {
    const int x = plane[i];
    plane[i] = Zigzag(x - p);
    return x;
  }
  // Also counts the code and returns the sample with its unreduced residual: x = 3, p = 5 gives
  // residual -2, stored as Zigzag(-2).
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
  // stepOfResidual[i] is the residual that the code chosen for residual i decodes to.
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
    // v is the plane sample and x the sample in r; residual and rebuilt are reduced modulo 256 so
    // any byte pair has a table entry.
    const int v = plane[i], x = r[i];
    const int residual = (v - p) & 255;
    const int rebuilt = (p + t->stepOfResidual[residual]) & 255;
    // If the rebuilt value, shifted by x - v, lands more than 16 from x, the exact code is used
    // and v itself becomes the reconstruction.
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
  // Adds the decoded residual to the prediction and keeps the low byte; the sample replaces its
  // code in place.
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

// Copies the thresholds, builds the four activity maps and carves one zeroed buffer into rows and
// blocks; every later loop runs over width_.
AdaptiveFilter::AdaptiveFilter(uint32_t width) : width_(width) {
  for (int t = 0; t < 4; ++t) {
    for (int j = 0; j < 4; ++j) thresholds_[t][j] = InitialThresholds[t][j];
  }
  // Each map is a staircase rising by one at every threshold. Table 0 and
  // table 3 skip activity 0, which is the other table's.
  for (int t = 0; t < 4; ++t) {
    // v carries across buckets. For table 1 ({8, 10, 20, 36}), activities 0..7 map to 0, 8..9 to
    // 1, 10..19 to 2, 20..35 to 3, and 36 up to Centre - 1 to 4.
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
  // The Slack beyond the width holds the edge copies at index 0 and width + 1, and lets eight-lane
  // loads and stores run past the last column.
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
// Branch-free magnitude: sign is -1 in negative lanes, so for v = -3, (-3 ^ -1) = 2 and 2 - (-1) =
// 3.
inline Lanes Abs(Lanes v) {
  const Lanes sign = v >> 15;
  return (v ^ sign) - sign;
}

}  // namespace

// Fills each block with the terms of row y that need only rows y - 1 and y - 2 and the previous
// row's pairs. Column c sits at index c + 1, so up + c is NW and up + c + 1 is N.
void AdaptiveFilter::PrepareRow(uint32_t y) {
  const int16_t* const up = Row(y - 1);
  // Row 1 has only one row above it, so row 0 also serves as the row two above.
  const int16_t* const up2 = Row(y >= 2 ? y - 2 : 0);
  const int16_t* const pairs1 = pairs1_[(y - 1) & 1];
  const int16_t* const pairs2 = pairs2_[(y - 1) & 1];
  int16_t* block = blocks_;
  // Column 0 is decoded separately, so block b covers columns 1 + b·Lane onwards, one int16 per
  // lane in each part.
  for (uint32_t c = 1; c < width_; c += Lane, block += BlockSize) {
    const Lanes NWW = Load(up + c - 1), NW = Load(up + c), N = Load(up + c + 1);
    const Lanes NE = Load(up + c + 2);
    const Lanes NNW = Load(up2 + c), NN = Load(up2 + c + 1), NNE = Load(up2 + c + 2);
    // The numerator of A without 3·WW + 28·W; DecodeRow adds that term as aw before shifting by 6.
    Store(block + PartA * Lane, 16 * NE + 23 * N + 31 - 3 * (NN + NW));
    // B0 and B1 also leave out W. DecodeRow adds W inside B0's shift by 3 and after B1's shift by
    // 2, as the encoder's formulas do.
    Store(block + PartB0 * Lane, N - NN - NW + 4);
    Store(block + PartB1 * Lane, (N - NW + 2) >> 2);
    Store(block + PartU2 * Lane, 3 * NE + N - NNE - NW + 4);
    Store(block + PartU3 * Lane, N + 2 * NW - NNW - NWW + 2);
    // The previous row's pairs at NW, N and NE (only N and NE for pairs2); the current row's west
    // pair completes a1 and a2 per sample.
    Store(block + PartWindow1 * Lane,
          Load(pairs1 + c - 1) + Load(pairs1 + c) + Load(pairs1 + c + 1));
    Store(block + PartWindow2 * Lane, Load(pairs2 + c) + Load(pairs2 + c + 1));
    Store(block + PartN * Lane, N);
    Store(block + PartNW * Lane, NW);
    Store(block + PartNE * Lane, NE);
  }
}

// For columns c >= 1, pairs1 gets |x - W| - |x - N| and pairs2 gets |x - NW| - |x - NE|, both at
// index c. Row y writes the y & 1 rows, so row y - 1's pairs stay readable.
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
  // Repeats the last column's pairs one place to the right, so the next row's NE window read at
  // column w - 1 finds a value.
  pairs1[w] = pairs1[w - 1];
  pairs2[w] = pairs2[w - 1];
}

// Codes every sample in place as the zigzag of its residual. Each later row is loaded, paired,
// blocked and then predicted, in that order, because each step reads what the one before wrote.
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
    // With the edge copies, W of column 0 is the sample itself and, once this is the row above, NE
    // of the last column is the last sample.
    cur[0] = cur[1];
    cur[w + 1] = cur[w];
    const int above = up[1];
    // Because column 0's W is itself, |x - W| - |x - N| reduces to -|x - N|.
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
      // PartA plus aw = 3·WW + 28·W, shifted by 6, so the encoder and decoder compute the same A.
      const Lanes A = (16 * NE + 23 * N + 31 - 3 * (NN + NW - WW) + 28 * W) >> 6;
      const Lanes a1 = Load(pairs1 + c - 1) + Load(before1 + c - 1) + Load(before1 + c) +
                       Load(before1 + c + 1);
      const Lanes B0 = N + ((N + W - NN - NW + 4) >> 3);
      const Lanes B1 = W + ((N - NW + 2) >> 2);
      const Lanes a2 = Load(pairs2 + c - 1) + Load(before2 + c) + Load(before2 + c + 1);
      const Lanes U2 = 3 * NE + N - NNE - NW + 4;
      const Lanes U3 = N + W + 2 * NW - NNW - NWW + 2;
      Store(block + PartFullA * Lane, A);
      // The compare gives -1 where a1 < 1, and the xor there swaps B0 for B1; D is stored relative
      // to A. U picks U3 the same way where a2 < 0.
      Store(block + PartD * Lane, (B0 ^ ((B0 ^ B1) & (a1 < 1))) - A);
      Store(block + PartU * Lane, U2 ^ ((U2 ^ U3) & (a2 < 0)));
      Store(block + PartA1 * Lane, a1);
      Store(block + PartA2 * Lane, a2);
      Store(block + PartX * Lane, Load(cur + c + 1));
    }

    // The buckets, sample by sample.
    const int16_t* q = blocks_;
    for (uint32_t c0 = 1; c0 < w; c0 += Lane, q += BlockSize) {
      // The last block may hold fewer than Lane real columns; its spare lanes are skipped.
      const uint32_t n = std::min<uint32_t>(Lane, w - c0);
      for (uint32_t k = 0; k < n; ++k) {
        const int a1 = q[PartA1 * Lane + k];
        // (a1 - 1) >> 31 is -1 when a1 < 1, the same flag that chose B1.
        const Prediction p = Predict(q[PartFullA * Lane + k], q[PartD * Lane + k], a1,
                                     (a1 - 1) >> 31, q[PartU * Lane + k], q[PartA2 * Lane + k]);
        const int x = q[PartX * Lane + k];
        const int residual = x - p.P2;
        const uint8_t code = Zigzag(residual);
        row[c0 + k] = code;
        ++counts[code];
        // Only residuals outside -5..5 call Adapt, which keeps the common path free of updates.
        if (AbsDiff(residual, 0) > 5) Adapt(x, p);
      }
    }
  }
}

// Widens a decoded row to int16 at index c + 1 with the encoder's edge copies, so the rows above
// match on both sides.
void AdaptiveFilter::StoreRow(uint32_t y, const uint8_t* samples) {
  int16_t* const row = Row(y);
  const uint32_t w = width_;
  uint32_t c = 0;
  for (; c + Lane <= w; c += Lane) {
    SampleBytes bytes;
    std::memcpy(&bytes, samples + c, sizeof bytes);
    Store(row + c + 1, __builtin_convertvector(bytes, Lanes));
  }
  for (; c < w; ++c) row[c + 1] = samples[c];
  row[0] = row[1];
  row[w + 1] = row[w];
}

// Decodes columns 1..w - 1 in place from PrepareRow's blocks. W, aw, d1 and d2 carry the west
// sample's terms forward, so columns go left to right. firstD1 must be column 0's pairs1 entry; d2
// starts at 0, as pairs2's column 0 does.
void AdaptiveFilter::DecodeRow(uint8_t* row, int firstD1) {
  const uint32_t w = width_;
  // Everything is kept in pointer-sized integers, which index the maps and
  // tables without a widening step.
  intptr_t W = row[0];
  intptr_t d1 = firstD1;
  intptr_t d2 = 0;
  intptr_t aw = 31 * W;  // 3·WW + 28·W, WW being W in column 1
  // One sample: q points at the column's entries in its block, at its code.
  // Both stages for the column whose entries q points at; the common case
  // needs only P2.
  struct Stages {
    intptr_t A, D, k1, neg1, P1, K, k2, neg2, P2;
  };
  auto predict = [this](const int16_t* q, intptr_t w1, intptr_t aw1, intptr_t e1, intptr_t e2)
                     __attribute__((always_inline)) {
    Stages t;
    const intptr_t N = q[PartN * Lane];
    t.A = (q[PartA * Lane] + aw1) >> 6;
    const intptr_t a1 = e1 + q[PartWindow1 * Lane];
    t.neg1 = (a1 - 1) >> 63;  // a1 < 1: -1
    const intptr_t B0 = N + ((q[PartB0 * Lane] + w1) >> 3);
    const intptr_t B1 = w1 + q[PartB1 * Lane];
    t.D = (B0 ^ ((B0 ^ B1) & t.neg1)) - t.A;
    t.k1 = stageMaps_[0][Centre + a1];
    t.P1 = t.A + ((t.k1 * t.D) >> 2);  // (4A + k1·D) >> 2
    const intptr_t a2 = e2 + q[PartWindow2 * Lane];
    t.neg2 = a2 >> 63;  // a2 < 0: -1
    const intptr_t U2 = q[PartU2 * Lane], U3 = q[PartU3 * Lane] + w1;
    const intptr_t U = U2 ^ ((U2 ^ U3) & t.neg2);
    // The shift is 3 when a2 >= 0 and 2 when neg2 is -1, so the U3 case weighs K twice as much.
    t.K = (U - 2 * t.P1) >> (3 + t.neg2);
    t.k2 = stageMaps_[1][Centre + a2];
    t.P2 = (4 * t.P1 + 1 + (t.k2 == 2) + t.k2 * t.K) >> 2;
    return t;
  };
  // |a - b| as a compare and two differences, one step shorter than the
  // difference and its magnitude.
  auto absDiff = [](intptr_t a, intptr_t b) __attribute__((always_inline)) {
    return a > b ? a - b : b - a;
  };
  auto sample = [&](const int16_t* q, uint8_t* at) __attribute__((always_inline)) {
    const intptr_t P2 = predict(q, W, aw, d1, d2).P2;
    const intptr_t offset = residual_[*at];
    const intptr_t unreduced = P2 + offset;
    // unreduced differs from x only when P2 + offset leaves 0..255. In the test below, offset 6
    // gives 11 and offset -6 a huge unsigned value, so offsets outside -5..5 fail.
    const intptr_t x = static_cast<uint8_t>(unreduced);
    *at = static_cast<uint8_t>(x);
    // |x - P2| > 5: the offset tells before the prediction is known, unless
    // the sample wrapped around.
    if (static_cast<uintptr_t>(offset + 5) > 10 || unreduced != x) {
      // The rare case makes the prediction again rather than keep its parts
      // through the common one (the empty asm keeps the compiler from
      // reusing them).
      intptr_t W1 = W, aw1 = aw, d11 = d1, d21 = d2;
      const int16_t* q1 = q;
      asm("" : "+r"(W1), "+r"(aw1), "+r"(d11), "+r"(d21), "+r"(q1));
      const Stages t = predict(q1, W1, aw1, d11, d21);
      Prediction p;
      p.P1 = static_cast<int>(t.P1);
      p.sum1 = static_cast<int>(4 * t.A + t.k1 * t.D);
      p.D = static_cast<int>(t.D);
      p.k1 = static_cast<int>(t.k1);
      p.neg1 = static_cast<int>(t.neg1);
      p.P2 = static_cast<int>(t.P2);
      p.K = static_cast<int>(t.K);
      p.k2 = static_cast<int>(t.k2);
      p.neg2 = static_cast<int>(t.neg2);
      AdaptFlat(static_cast<int>(x), p);
    }
    // Same formulas as RowPairs: d1 and d2 are this sample's pairs, and aw = 3·W + 28·x because
    // this W becomes the next column's WW.
    const intptr_t N = q[PartN * Lane], NW = q[PartNW * Lane], NE = q[PartNE * Lane];
    d1 = absDiff(x, W) - absDiff(x, N);
    d2 = absDiff(x, NW) - absDiff(x, NE);
    aw = 3 * W + 28 * x;
    W = x;
  };
  const int16_t* block = blocks_;
  uint8_t* at = row + 1;
  uint8_t* const end = row + w;
  // block + k points at lane k's entries; each part lies at its Part·Lane offset.
  for (; end - at >= Lane; at += Lane, block += BlockSize) {
#pragma GCC unroll 8
    for (int k = 0; k < Lane; ++k) sample(block + k, at + k);
  }
  // The leftover columns, fewer than Lane, use the first lanes of the next block.
  for (int k = 0; at + k < end; ++k) sample(block + k, at + k);
}

// PrepareRow(y) needs row y - 1 stored and paired, so StoreRow and RowPairs must follow each
// DecodeRow before the next row starts.
void AdaptiveFilter::Decode(uint8_t* plane, uint32_t height, const int32_t* residualOfCode) {
  if (height == 0 || width_ == 0) return;
  const uint32_t w = width_;
  // A private copy of the code-to-residual table for DecodeRow; residualOfCode must hold at least
  // as many entries as residual_.
  std::memcpy(residual_, residualOfCode, sizeof residual_);
  InverseCoder first{plane, residualOfCode};
  FirstRow(first);
  for (uint32_t y = 1; y < height; ++y) {
    PrepareRow(y);
    uint8_t* const row = plane + static_cast<size_t>(y) * w;
    // Column 0 follows the sample above.
    const int above = Row(y - 1)[1];
    row[0] = static_cast<uint8_t>(above + residualOfCode[row[0]]);
    // The encoder's pairs1 entry for column 0, and DecodeRow's first d1.
    const int d1 = -AbsDiff(row[0], above);
    pairs1_[y & 1][0] = static_cast<int16_t>(d1);
    pairs2_[y & 1][0] = 0;
    DecodeRow(row, d1);
    StoreRow(y, row);
    RowPairs(y);
  }
}

// An empty plane is left untouched; otherwise the filter is sized to this plane's width.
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
  // Writes codes into plane and the reconstruction into r, from which the predictions are made.
  filter.Run(h, NearLosslessCoder{plane, r, counts, &tables});
}

// Builds the code-to-residual table from e and decodes the plane in place.
void InverseAdaptive(uint8_t* plane, uint32_t w, uint32_t h, int e) {
  if (w == 0 || h == 0) return;
  AdaptiveFilter filter(w);
  const ResidualTables tables(e);
  filter.Decode(plane, h, tables.residualOfCode);
}

}  // namespace kwz
