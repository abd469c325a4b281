// Kind 2: the two-stage adaptive predictor. Stage 1 blends a smooth
// prediction A with a directional one B, stage 2 corrects the result with a
// gradient term K; in each stage an activity picks one of five blends through
// a table of four thresholds, and the thresholds drift towards the blend that
// would have predicted better. Encoder and decoder make the same changes
// from the same samples, so they stay in step.
//
// One object serves one pass over one plane. The pass is shared by the
// encoders and the decoder; a SampleCoder supplies what differs:
//   int First()                    the plane's first sample (passed through)
//   int Edge(size_t i, int p)      row 0 and column 0: code/restore sample i
//                                  against p (0..255), not counted; returns
//                                  the sample the decoder sees at i (0..255)
//   Coded Inner(size_t i, int p)   the same for the other samples, p being
//                                  the unreduced prediction (used modulo 256),
//                                  and counted
#pragma once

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
  AdaptiveFilter(uint32_t width, uint8_t firstSample);

  template <class SampleCoder>
  void Run(uint32_t height, SampleCoder coder);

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
  // The samples around the current one: W and WW to the left, NWW .. NE in
  // the row above, NNW .. NNE two rows above (row 0 while the current row is 1).
  struct Neighbours {
    int W, WW, NWW, NW, N, NE, NNW, NN, NNE;
  };

  // Row 0: the first sample passes through, the rest follow their left
  // neighbour. Fills the row buffer cur and the slots.
  template <class SampleCoder>
  [[gnu::always_inline]] void FirstRow(SampleCoder& coder, int32_t* cur);
  // Both stages for one sample, from its neighbours and the pair (d1, d2)
  // of the sample before it (window1, window2: the previous row's).
  [[gnu::always_inline]] Prediction Predict(const Neighbours& n, int d1, int d2, int window1,
                                            int window2) const;
  [[gnu::always_inline]] void Adapt(int x, const Prediction& p);
  uint8_t& MapEntry(int table, int activity);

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
  // Three rows of width + 2 samples (rows y, y - 1 and y - 2, the latter two
  // being one row while y = 1) with a border each side: the left border
  // holds the row's first sample, the right one its last.
  std::vector<int32_t> rows_;
  // Per column, the pair (d1, d2) of the previous row; the current row's
  // pairs replace them one column behind the sample being coded.
  std::vector<int32_t> slots1_;
  std::vector<int32_t> slots2_;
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

inline uint8_t& AdaptiveFilter::MapEntry(int table, int activity) {
  return stageMaps_[table >> 1][(table & 1) ? Centre - activity : Centre + activity];
}

// The decoder waits for each sample before it can predict the next, so what
// does not need the left sample W (and the pair d1, d2 made with it) is
// prepared apart, and the selections use masks.
inline AdaptiveFilter::Prediction AdaptiveFilter::Predict(const Neighbours& n, int d1, int d2,
                                                          int window1, int window2) const {
  const uint8_t* const map1 = stageMaps_[0] + Centre;
  const uint8_t* const map2 = stageMaps_[1] + Centre;
  const int W = n.W, WW = n.WW, NWW = n.NWW, NW = n.NW, N = n.N, NE = n.NE;
  const int NNW = n.NNW, NN = n.NN, NNE = n.NNE;
  Prediction p;
  // Stage 1: the activity's sign picks table 1 (a1 < 1) or table 0.
  const int a1 = d1 + window1;
  const int neg1 = -(a1 < 1);
  p.neg1 = neg1;
  const int A = (16 * NE + 23 * N + 31 - 3 * (NN + NW - WW) + 28 * W) >> 6;
  const int B0 = N + ((N + W - NN - NW + 4) >> 3);
  const int B1 = W + ((N - NW + 2) >> 2);
  p.D = (B0 ^ ((B0 ^ B1) & neg1)) - A;
  p.k1 = map1[a1];
  p.sum1 = 4 * A + p.k1 * p.D;
  p.P1 = Stage1(p.sum1);

  // Stage 2: table 3 (a2 < 0) or table 2; K = (U - 2·P1) >> shift.
  const int a2 = d2 + window2;
  const int neg2 = a2 >> 31;
  p.neg2 = neg2;
  const int U2 = 3 * NE + N - NNE - NW + 4;
  const int U3 = N + W + 2 * NW - NNW - NWW + 2;
  const int U = U2 ^ ((U2 ^ U3) & neg2);
  p.K = (U - 2 * p.P1) >> (3 + neg2);
  p.k2 = map2[a2];
  p.P2 = (4 * p.P1 + (1 + (p.k2 == 2)) + p.k2 * p.K) >> 2;  // Stage2(P1, K, k2)
  return p;
}

template <class SampleCoder>
inline void AdaptiveFilter::FirstRow(SampleCoder& coder, int32_t* cur) {
  const uint32_t w = width_;
  int32_t* const slots1 = slots1_.data();
  int32_t* const slots2 = slots2_.data();
  cur[1] = coder.First();
  cur[0] = cur[1];
  slots1[0] = slots2[0] = 0;
  for (uint32_t c = 1; c < w; ++c) {
    const int left = cur[c];
    const int x = coder.Edge(c, left);
    cur[c + 1] = x;
    slots1[c] = slots2[c] = AbsDiff(x, left);
  }
  slots1[w] = slots1[w - 1];
  slots2[w] = slots2[w - 1];
  cur[w + 1] = cur[w];
}

template <class SampleCoder>
void AdaptiveFilter::Run(uint32_t height, SampleCoder coder) {
  if (height == 0 || width_ == 0) return;
  const uint32_t w = width_;
  const size_t stride = static_cast<size_t>(w) + 2;
  int32_t* const slots1 = slots1_.data();
  int32_t* const slots2 = slots2_.data();
  int32_t* cur = rows_.data();
  int32_t* up = cur;
  int32_t* up2 = cur;
  int32_t* spare = cur + stride;
  FirstRow(coder, cur);
  // The later rows stay in this loop: a row in a function of its own, even
  // inlined, costs the lossless pass about half a percent in instructions.
  for (uint32_t y = 1; y < height; ++y) {
    // Rotate: the row just done becomes the one above; at y = 1 the rows
    // above and two above are both row 0.
    if (y == 1) {
      up = cur;
      cur = spare;
      spare += stride;
    } else {
      int32_t* const freed = up2;
      up2 = up;
      up = cur;
      cur = (y == 2) ? spare : freed;
    }
    const size_t base = static_cast<size_t>(y) * w;

    // Column 0 follows the sample above.
    const int above = up[1];
    int W = coder.Edge(base, above);
    cur[1] = W;
    cur[0] = W;
    int d1 = -AbsDiff(W, above);
    int d2 = 0;

    for (uint32_t c = 1; c < w; ++c) {
      const int32_t* pu = up + c + 1;
      const int32_t* pu2 = up2 + c + 1;
      const Neighbours n = {W, cur[c - 1], pu[-2], pu[-1], pu[0], pu[1], pu2[-1], pu2[0], pu2[1]};
      // The previous row's d1 at c - 1, c, c + 1 and d2 at c, c + 1; then the
      // left sample's pair takes the place of the one at c - 1.
      const int window1 = slots1[c - 1] + slots1[c] + slots1[c + 1];
      const int window2 = slots2[c] + slots2[c + 1];
      slots1[c - 1] = d1;
      slots2[c - 1] = d2;
      const Prediction p = Predict(n, d1, d2, window1, window2);

      const Coded coded = coder.Inner(base + c, p.P2);
      const int x = coded.x;
      cur[c + 1] = x;

      d1 = AbsDiff(x, W) - AbsDiff(x, n.N);
      d2 = AbsDiff(x, n.NW) - AbsDiff(x, n.NE);
      // |x - P2| > 5. The decoder knows its offset before the sample, so the
      // branch, hard to foretell, is settled early; a sample that wrapped
      // around is at least 128 from P2.
      if (AbsDiff(coded.offset, 0) > 5) {
        Adapt(x, p);
      } else if (x - p.P2 != coded.offset) {
        Adapt(x, p);
      }
      W = x;
    }
    slots1[w - 1] = slots1[w] = d1;
    slots2[w - 1] = slots2[w] = d2;
    cur[w + 1] = cur[w];
  }
}

}  // namespace kwz
