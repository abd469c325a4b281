// Kind 2: the two-stage adaptive predictor. Stage 1 blends a smooth
// prediction A with a directional one B, stage 2 corrects the result with a
// gradient term K; in each stage an activity picks one of five blends through
// a table of four thresholds, and the thresholds drift towards the blend that
// would have predicted better. Encoder and decoder make the same changes
// from the same samples, so they stay in step.
//
// One object serves one pass over one plane. Only the buckets (and the
// thresholds behind them) and the left sample's contributions have to wait
// for the sample before; everything made of the rows above, or of the whole
// row when it is known in advance, is computed a row at a time, eight columns
// at once (adaptive_filter.cpp).
//
// EncodeLossless is the lossless forward pass, where every sample is known
// before the pass. Run serves the passes whose samples appear one by one (the
// decoder and the near-lossless encoder); a SampleCoder supplies what differs:
//   int First()                    the plane's first sample (passed through)
//   int Edge(size_t i, int p)      row 0 and column 0: code/restore sample i
//                                  against p (0..255), not counted; returns
//                                  the sample the decoder sees at i (0..255)
//   Coded Inner(size_t i, int p)   the same for the other samples, p being
//                                  the unreduced prediction (used modulo 256),
//                                  and counted
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/near_lossless_step.h"

namespace kwz {

struct Coded {
  int x;  // the sample the decoder sees (0..255)
  // x - p, or the decoder's residual (-128..127), which differs from x - p
  // by a multiple of 256 when the sample wrapped around.
  int offset;
};

class AdaptiveFilter {
 public:
  explicit AdaptiveFilter(uint32_t width);

  // plane holds the samples on entry and the codes on exit; counts receives
  // the codes of rows 1.., columns 1...
  void EncodeLossless(uint8_t* plane, uint32_t height, uint32_t* counts);

  template <class SampleCoder>
  void Run(uint32_t height, SampleCoder coder);

  // The inverse pass: plane holds the codes on entry and the samples on
  // exit; residualOfCode maps a code to its signed residual.
  void Decode(uint8_t* plane, uint32_t height, const int32_t* residualOfCode);

 private:
  // The candidates of a stage lie at quarter steps between its two ends:
  // candidate k (0..4, bucket k + 1) is (4·lo + k·(hi − lo) + round) >> 2.
  // This equals the nested halvings, (A + M) >> 1 = (3A + B) >> 2 with
  // M = (A + B) >> 1, and so on; only the stage-2 midpoint rounds with +2.
  // Past either end of a list lies a sentinel (-384); the bounds on k in the
  // adaptation stand for its tests, which fail (P1 lies in -64..319; Q can
  // pass 385, but then the candidate below Q is closer and is tested first).
  static int Stage1(int sum) { return sum >> 2; }
  static int Stage2(int P1, int K, int k) { return (4 * P1 + k * K + 1 + (k == 2)) >> 2; }

  // The two stages' choices for one sample, kept for the adaptation.
  struct Prediction {
    // Stage 1: P1 = Stage1(sum1), sum1 = 4A + k1·D, from table 1 when
    // neg1 is -1, else table 0.
    int P1, sum1, D, k1, neg1;
    // Stage 2: P2 = Stage2(P1, K, k2), from table 3 when neg2 is -1, else
    // table 2.
    int P2, K, k2, neg2;
  };

  // Both stages from A, D (= B - A, B picked by the sign of a1), the
  // signed activities (neg1 = -1 when a1 < 1, else 0) and U, the stage-2
  // term before P1 is taken off.
  [[gnu::always_inline]] Prediction Predict(int A, int D, int a1, int neg1, int U, int a2) const;
  [[gnu::always_inline]] void Adapt(int x, const Prediction& p);
  // The same without a branch on the outcome: a sample that moves nothing
  // adds 0 to a threshold (the decoder, where that branch would wait for
  // the whole prediction).
  [[gnu::always_inline]] void AdaptFlat(int x, const Prediction& p);
  uint8_t& MapEntry(int table, int activity);

  // Row 0: the first sample passes through, the rest follow their left
  // neighbour. Fills row buffer 0 and the pairs of row 0.
  template <class SampleCoder>
  void FirstRow(SampleCoder& coder);
  // What the rows above give the samples of row y >= 1 (Run).
  void PrepareRow(uint32_t y);
  // The pairs (d1, d2) of the samples of row y, columns 1.., once the row
  // is complete.
  void RowPairs(uint32_t y);
  // Row y's buffer from its w samples, borders included (Decode).
  void StoreRow(uint32_t y, const uint8_t* samples);
  // Columns 1.. of a row y >= 1 of the inverse pass (Decode), after
  // PrepareRow and its column 0, whose d1 is firstD1.
  void DecodeRow(uint8_t* row, int firstD1);
  int16_t* Row(uint32_t y) { return rows_[y % 3]; }

  uint32_t width_;
  int32_t thresholds_[4][4];
  // The bucket less one (0..4), that is the number of thresholds <= the
  // activity, kept in step with thresholds_. One map per stage, indexed by
  // the signed activity, whose sign picks the table: stage 1 holds table 0
  // at Centre + a (a >= 1) and table 1 at Centre - a (a >= 0); stage 2
  // table 2 at Centre + a (a >= 0) and table 3 at Centre - a (a >= 1).
  // Table 0 and table 3 only meet activities >= 1, and their thresholds
  // only move towards those, so they never reach 0 and the tables do not
  // overlap.
  static constexpr int Centre = 1024;
  uint8_t stageMaps_[2][2 * Centre];
  // Decode: code -> signed residual, beside the maps so that one register
  // addresses both.
  int32_t residual_[256];

  // The rows below are int16 with room for eight columns read or written
  // past the last one.
  static constexpr size_t Slack = 16;
  std::vector<int16_t> store_;
  // Rows y % 3 of samples with a border each side: entry 0 holds the row's
  // first sample, entry c + 1 column c, entry width + 1 the row's last
  // sample. Row -1 and -2 read as row 0.
  int16_t* rows_[3];
  // Per column, the pair (d1, d2) of each sample of row y (index y & 1),
  // entry width repeating the last column.
  int16_t* pairs1_[2];
  int16_t* pairs2_[2];
  // The per-column values of the current row, in blocks of eight columns
  // (1..8, 9..16, ...): block b holds Lane entries of each part in turn, so
  // that the sample loop reads them all through one pointer. Run's parts
  // (PrepareRow) and the lossless pass's (which knows whole rows) differ.
  static constexpr int Lane = 8;
  enum RunPart {
    PartA,   // A·64 without 3·WW + 28·W
    PartB0,  // N - NN - NW + 4: B0 = N + ((this + W) >> 3)
    PartB1,  // (N - NW + 2) >> 2: B1 = W + this
    PartU2,  // U for table 2
    PartU3,  // U for table 3 without W
    PartWindow1,  // the previous row's d1 at c - 1, c, c + 1
    PartWindow2,  // the previous row's d2 at c, c + 1
    PartN,
    PartNW,
    PartNE,
    RunPartCount
  };
  enum LosslessPart { PartFullA, PartD, PartA1, PartU, PartA2, PartX, LosslessPartCount };
  static constexpr size_t BlockSize = Lane * RunPartCount;
  int16_t* blocks_;
};

// The adaptation, with the unreduced predictions, once |x - P2| > 5: at most
// one threshold moves, for the first of the stage-1 neighbours, then the
// stage-2 ones, that would have come closer to x than the chosen candidate.
// Raising threshold t (the neighbour below was better) drops the activity t
// into the lower bucket; lowering it to t lifts t into the upper bucket.
// Activities stay within 0..1020, and a threshold only moves towards the
// activity that selected the bucket next to it, so thresholds stay within
// 0..1021 and in order.
inline void AdaptiveFilter::Adapt(int x, const Prediction& p) {
  const int e1 = AbsDiff(x, p.P1) - 1;
  const int e2 = AbsDiff(x, p.P2) - 1;
  const bool raise1 = (p.k1 > 0) & (AbsDiff(x, Stage1(p.sum1 - p.D)) < e1);
  const bool lower1 = (p.k1 < 4) & (AbsDiff(x, Stage1(p.sum1 + p.D)) < e1);
  const bool raise2 = (p.k2 > 0) & (AbsDiff(x, Stage2(p.P1, p.K, p.k2 - 1)) < e2);
  const bool lower2 = (p.k2 < 4) & (AbsDiff(x, Stage2(p.P1, p.K, p.k2 + 1)) < e2);
  const bool use1 = raise1 | lower1;
  if (!(use1 | raise2 | lower2)) return;
  const bool raise = use1 ? raise1 : raise2;
  const int table = use1 ? -p.neg1 : 2 - p.neg2;
  const int index = (use1 ? p.k1 : p.k2) - raise;
  const int delta = raise ? 1 : -1;
  int32_t& threshold = thresholds_[table][index];
  const int32_t old = threshold;
  threshold = old + delta;
  MapEntry(table, old - (delta < 0)) -= static_cast<uint8_t>(delta);
}

inline void AdaptiveFilter::AdaptFlat(int x, const Prediction& p) {
  const int e1 = AbsDiff(x, p.P1) - 1;
  const int e2 = AbsDiff(x, p.P2) - 1;
  const bool raise1 = (p.k1 > 0) & (AbsDiff(x, Stage1(p.sum1 - p.D)) < e1);
  const bool lower1 = (p.k1 < 4) & (AbsDiff(x, Stage1(p.sum1 + p.D)) < e1);
  const bool raise2 = (p.k2 > 0) & (AbsDiff(x, Stage2(p.P1, p.K, p.k2 - 1)) < e2);
  const bool lower2 = (p.k2 < 4) & (AbsDiff(x, Stage2(p.P1, p.K, p.k2 + 1)) < e2);
  // The choices as masks (-1 or 0), which the compiler keeps free of
  // branches.
  const int use1 = -static_cast<int>(raise1 | lower1);
  const int any = use1 | -static_cast<int>(raise2 | lower2);
  const int raise = (raise1 & use1) | (raise2 & ~use1);
  const int table = (-p.neg1 & use1) | ((2 - p.neg2) & ~use1);
  const int index = (((p.k1 & use1) | (p.k2 & ~use1)) - raise) & any;
  const int delta = (2 * raise - 1) & any;
  int32_t& threshold = thresholds_[table][index];
  const int32_t old = threshold;
  threshold = old + delta;
  MapEntry(table, old - (delta < 0)) -= static_cast<uint8_t>(delta);
}

inline uint8_t& AdaptiveFilter::MapEntry(int table, int activity) {
  return stageMaps_[table >> 1][(table & 1) ? Centre - activity : Centre + activity];
}

// Stage 1: the sign of a1 picks table 1 (a1 < 1) or table 0; stage 2: the
// sign of a2 table 3 (a2 < 0, K = (U - 2·P1) >> 2) or table 2 (>> 3).
inline AdaptiveFilter::Prediction AdaptiveFilter::Predict(int A, int D, int a1, int neg1, int U,
                                                          int a2) const {
  Prediction p;
  p.neg1 = neg1;
  p.D = D;
  p.k1 = stageMaps_[0][Centre + a1];
  p.sum1 = 4 * A + p.k1 * D;
  p.P1 = Stage1(p.sum1);
  p.neg2 = a2 >> 31;
  p.K = (U - 2 * p.P1) >> (3 + p.neg2);
  p.k2 = stageMaps_[1][Centre + a2];
  p.P2 = (4 * p.P1 + (1 + (p.k2 == 2)) + p.k2 * p.K) >> 2;  // Stage2(P1, K, k2)
  return p;
}

template <class SampleCoder>
void AdaptiveFilter::FirstRow(SampleCoder& coder) {
  const uint32_t w = width_;
  int16_t* const row = rows_[0];
  int16_t* const pairs1 = pairs1_[0];
  int16_t* const pairs2 = pairs2_[0];
  int left = coder.First();
  row[0] = row[1] = static_cast<int16_t>(left);
  pairs1[0] = pairs2[0] = 0;
  for (uint32_t c = 1; c < w; ++c) {
    const int x = coder.Edge(c, left);
    row[c + 1] = static_cast<int16_t>(x);
    pairs1[c] = pairs2[c] = static_cast<int16_t>(AbsDiff(x, left));
    left = x;
  }
  pairs1[w] = pairs1[w - 1];
  pairs2[w] = pairs2[w - 1];
  row[w + 1] = row[w];
}

template <class SampleCoder>
void AdaptiveFilter::Run(uint32_t height, SampleCoder coder) {
  if (height == 0 || width_ == 0) return;
  const uint32_t w = width_;
  FirstRow(coder);
  for (uint32_t y = 1; y < height; ++y) {
    PrepareRow(y);
    const int16_t* const up = Row(y - 1);
    int16_t* const cur = Row(y);
    const size_t base = static_cast<size_t>(y) * w;

    // Column 0 follows the sample above.
    const int above = up[1];
    int W = coder.Edge(base, above);
    cur[1] = cur[0] = static_cast<int16_t>(W);
    int WW = W;
    int d1 = -AbsDiff(W, above);
    int d2 = 0;
    pairs1_[y & 1][0] = static_cast<int16_t>(d1);
    pairs2_[y & 1][0] = 0;

    const int16_t* block = blocks_;
    for (uint32_t c0 = 1; c0 < w; c0 += Lane, block += BlockSize) {
      const uint32_t n = std::min<uint32_t>(Lane, w - c0);
      for (uint32_t k = 0; k < n; ++k) {
        const int16_t* const q = block + k;
        const int N = q[PartN * Lane], NW = q[PartNW * Lane], NE = q[PartNE * Lane];
        const int A = (q[PartA * Lane] + 3 * WW + 28 * W) >> 6;
        const int B0 = N + ((q[PartB0 * Lane] + W) >> 3);
        const int B1 = W + q[PartB1 * Lane];
        const int a1 = d1 + q[PartWindow1 * Lane];
        const int neg1 = (a1 - 1) >> 31;  // a1 < 1
        const int D = (B0 ^ ((B0 ^ B1) & neg1)) - A;
        const int a2 = d2 + q[PartWindow2 * Lane];
        const int U2 = q[PartU2 * Lane], U3 = q[PartU3 * Lane] + W;
        const int U = U2 ^ ((U2 ^ U3) & (a2 >> 31));
        const Prediction p = Predict(A, D, a1, neg1, U, a2);

        const Coded coded = coder.Inner(base + c0 + k, p.P2);
        const int x = coded.x;
        cur[c0 + k + 1] = static_cast<int16_t>(x);
        d1 = AbsDiff(x, W) - AbsDiff(x, N);
        d2 = AbsDiff(x, NW) - AbsDiff(x, NE);
        // |x - P2| > 5. The decoder knows its offset before the sample, so
        // the branch, hard to foretell, is settled early; a sample that
        // wrapped around is at least 128 from P2.
        if (AbsDiff(coded.offset, 0) > 5) {
          Adapt(x, p);
        } else if (x - p.P2 != coded.offset) {
          Adapt(x, p);
        }
        WW = W;
        W = x;
      }
    }
    cur[w + 1] = cur[w];
    RowPairs(y);
  }
}

}  // namespace kwz
