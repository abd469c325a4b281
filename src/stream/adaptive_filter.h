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
//                                  against p (0..255), not counted
//   int Inner(size_t i, int p)     the same for the other samples
// Each returns the sample the decoder sees at i (0..255).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "stream/near_lossless_step.h"

namespace kwz {

class AdaptiveFilter {
 public:
  AdaptiveFilter(uint32_t width, uint8_t firstSample);

  template <class SampleCoder>
  void Run(uint32_t height, SampleCoder& coder);

 private:
  struct Pair {
    int32_t d1 = 0;
    int32_t d2 = 0;
  };
  // Predictions outside the candidate list: never closer than a real one.
  static constexpr int32_t Sentinel = -384;

  int Bucket(int table, int activity) const { return bucketMaps_[table][activity]; }
  void RaiseThreshold(int table, int index);
  void LowerThreshold(int table, int index);

  uint32_t width_;
  int32_t thresholds_[4][4];
  // bucket(v) = 1 + (number of thresholds <= v), kept in step with thresholds_.
  uint8_t bucketMaps_[4][1024];
  // Three rows of width + 2 samples (rows y, y - 1 and y - 2, the latter two
  // being one row while y = 1) with a border each side: the left border
  // holds the row's first sample, the right one its last.
  std::vector<int32_t> rows_;
  // Per column, the pair of the previous row; the current row's pairs replace
  // them one column behind the sample being coded.
  std::vector<Pair> slots_;
};

template <class SampleCoder>
void AdaptiveFilter::Run(uint32_t height, SampleCoder& coder) {
  if (height == 0 || width_ == 0) return;
  const uint32_t w = width_;
  const size_t stride = static_cast<size_t>(w) + 2;
  // A row buffer maps column c to index c + 1.
  int32_t* row0 = rows_.data();

  // Row 0: the first sample passes through, the rest follow their left neighbour.
  row0[1] = coder.First();
  row0[0] = row0[1];
  slots_[0] = Pair{};
  for (uint32_t c = 1; c < w; ++c) {
    const int left = row0[c];
    const int x = coder.Edge(c, left);
    row0[c + 1] = x;
    const int d = AbsDiff(x, left);
    slots_[c] = Pair{d, d};
  }
  slots_[w] = slots_[w - 1];
  row0[w + 1] = row0[w];

  for (uint32_t y = 1; y < height; ++y) {
    int32_t* cur = rows_.data() + (y % 3) * stride;
    const int32_t* up = rows_.data() + ((y - 1) % 3) * stride;
    const int32_t* up2 = rows_.data() + ((y < 2 ? 0 : y - 2) % 3) * stride;
    const size_t base = static_cast<size_t>(y) * w;
    Pair* slots = slots_.data();

    const int above = up[1];
    const int x0 = coder.Edge(base, above);
    cur[1] = x0;
    cur[0] = x0;
    int d1 = -AbsDiff(x0, above);
    int d2 = 0;

    for (uint32_t c = 1; c < w; ++c) {
      const int32_t* pc = cur + c + 1;  // this column in the current row
      const int32_t* pu = up + c + 1;
      const int32_t* pu2 = up2 + c + 1;
      const int W = pc[-1], WW = pc[-2];
      const int N = pu[0], NW = pu[-1], NE = pu[1], NWW = pu[-2];
      const int NN = pu2[0], NNW = pu2[-1], NNE = pu2[1];

      // Stage 1.
      const int A = (16 * NE + 24 * (N + W) + 31 - 3 * (NN + NW - WW) + 4 * W - N) >> 6;
      int a1 = d1 + slots[c - 1].d1 + slots[c].d1 + slots[c + 1].d1;
      int table1, B;
      if (a1 < 1) {
        table1 = 1;
        a1 = -a1;
        B = W + ((N - NW + 2) >> 2);
      } else {
        table1 = 0;
        B = N + ((N + W - NN - NW + 4) >> 3);
      }
      const int M = (A + B) >> 1;
      const int stage1[7] = {Sentinel, A, (A + M) >> 1, M, (B + M) >> 1, B, Sentinel};
      const int chosen1 = Bucket(table1, a1);
      const int P1 = stage1[chosen1];

      // Stage 2.
      int a2 = slots[c].d2 + slots[c + 1].d2 + d2;
      int table2, K;
      if (a2 < 0) {
        table2 = 3;
        a2 = -a2;
        K = (N + W + 2 * NW - NNW - NWW - 2 * P1 + 2) >> 2;
      } else {
        table2 = 2;
        K = (3 * NE + N - NNE - NW - 2 * P1 + 4) >> 3;
      }
      const int Q = P1 + K;
      const int stage2[7] = {Sentinel, P1, (3 * P1 + Q + 1) >> 2, (P1 + Q + 1) >> 1,
                             (P1 + 3 * Q + 1) >> 2, Q, Sentinel};
      const int chosen2 = Bucket(table2, a2);
      const int P2 = stage2[chosen2];

      const int x = coder.Inner(base + c, P2 & 255);
      cur[c + 1] = x;

      slots[c - 1] = Pair{d1, d2};
      d1 = AbsDiff(x, W) - AbsDiff(x, N);
      d2 = AbsDiff(x, NW) - AbsDiff(x, NE);

      // Adaptation, with the unreduced predictions. The sentinels, with the
      // order of the tests, already keep the threshold index in 0..3 (P1 lies
      // in -64..319, but Q can pass 385, where only the test before it stops
      // the sentinel's); the bucket tests make the bound explicit.
      if (AbsDiff(x, P2) > 5) {
        const int e1 = AbsDiff(x, P1) - 1;
        const int e2 = AbsDiff(x, P2) - 1;
        if (chosen1 > 1 && AbsDiff(x, stage1[chosen1 - 1]) < e1) {
          RaiseThreshold(table1, chosen1 - 2);
        } else if (chosen1 < 5 && AbsDiff(x, stage1[chosen1 + 1]) < e1) {
          LowerThreshold(table1, chosen1 - 1);
        } else if (chosen2 > 1 && AbsDiff(x, stage2[chosen2 - 1]) < e2) {
          RaiseThreshold(table2, chosen2 - 2);
        } else if (chosen2 < 5 && AbsDiff(x, stage2[chosen2 + 1]) < e2) {
          LowerThreshold(table2, chosen2 - 1);
        }
      }
    }
    slots[w - 1] = Pair{d1, d2};
    slots[w] = Pair{d1, d2};
    cur[w + 1] = cur[w];
  }
}

}  // namespace kwz
