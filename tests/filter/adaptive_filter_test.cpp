// The kind-2 filter keeps rows in small buffers, pairs in a sliding slot row
// and buckets in cached maps. This compares it with a plain version that
// reads the whole plane and counts buckets from the thresholds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "core/near_lossless_step.h"
#include "filter/prediction_filters.h"

namespace kwz {
namespace {

using Bytes = std::vector<uint8_t>;

int Abs(int v) { return v < 0 ? -v : v; }

// Lossless kind-2 codes, plainly.
Bytes PlainAdaptiveCodes(const Bytes& s, int w, int h) {
  // The column is clamped to 0..w-1, so W and WW at the left edge read column 0 and NE at the
  // right edge reads column w-1. Rows are not clamped; y2 is clamped by the caller.
  auto at = [&](int y, int c) { return static_cast<int>(s[y * w + std::clamp(c, 0, w - 1)]); };
  int th[4][4] = {{7, 16, 31, 66}, {8, 10, 20, 36}, {10, 30, 48, 65}, {8, 20, 28, 32}};
  // The result is 1..5: one plus the number of thresholds at or below a. With table 0 and a = 20
  // it is 3, since 7 and 16 are at or below 20.
  auto bucket = [&](int t, int a) {
    int b = 1;
    for (int j = 0; j < 4; ++j) b += th[t][j] <= a;
    return b;
  };
  Bytes out = s;
  // Each slot array has w+1 entries. Slot w copies the last column so that slot[c+1] exists at the
  // right edge.
  std::vector<int> slot1(w + 1, 0), slot2(w + 1, 0);
  // In the first row each sample is coded from its left neighbour; sample 0 stays raw from the
  // copy in out.
  for (int c = 1; c < w; ++c) {
    out[c] = Zigzag(at(0, c) - at(0, c - 1));
    slot1[c] = slot2[c] = Abs(at(0, c) - at(0, c - 1));
  }
  slot1[w] = slot1[w - 1];
  slot2[w] = slot2[w - 1];
  for (int y = 1; y < h; ++y) {
    const int y2 = std::max(y - 2, 0);
    out[y * w] = Zigzag(at(y, 0) - at(y - 1, 0));
    // The running d1 starts from the column-0 vertical difference, and d2 starts at zero.
    int d1 = -Abs(at(y, 0) - at(y - 1, 0)), d2 = 0;
    for (int c = 1; c < w; ++c) {
      const int x = at(y, c), W = at(y, c - 1), WW = at(y, c - 2);
      const int N = at(y - 1, c), NW = at(y - 1, c - 1), NE = at(y - 1, c + 1),
                NWW = at(y - 1, c - 2);
      const int NN = at(y2, c), NNW = at(y2, c - 1), NNE = at(y2, c + 1);
      const int A = (16 * NE + 24 * (N + W) + 31 - 3 * (NN + NW - WW) + 4 * W - N) >> 6;
      int a1 = d1 + slot1[c - 1] + slot1[c] + slot1[c + 1];
      const int t1 = a1 < 1 ? 1 : 0;
      const int B = t1 ? W + ((N - NW + 2) >> 2) : N + ((N + W - NN - NW + 4) >> 3);
      a1 = Abs(a1);
      const int M = (A + B) >> 1;
      const int st1[7] = {-384, A, (A + M) >> 1, M, (B + M) >> 1, B, -384};
      const int c1 = bucket(t1, a1), P1 = st1[c1];
      int a2 = slot2[c] + slot2[c + 1] + d2;
      const int t2 = a2 < 0 ? 3 : 2;
      const int K = t2 == 3 ? (N + W + 2 * NW - NNW - NWW - 2 * P1 + 2) >> 2
                            : (3 * NE + N - NNE - NW - 2 * P1 + 4) >> 3;
      a2 = Abs(a2);
      const int Q = P1 + K;
      const int st2[7] = {-384, P1, (3 * P1 + Q + 1) >> 2, (P1 + Q + 1) >> 1,
                          (P1 + 3 * Q + 1) >> 2, Q, -384};
      const int c2 = bucket(t2, a2), P2 = st2[c2];
      out[y * w + c] = Zigzag(x - P2);
      // Slot c-1 takes the previous column's values only after slots c-1..c+1 were read. Slots
      // left of c then hold this row's values, and the rest hold the previous row's.
      slot1[c - 1] = d1;
      slot2[c - 1] = d2;
      d1 = Abs(x - W) - Abs(x - N);
      d2 = Abs(x - NW) - Abs(x - NE);
      // Thresholds move only when the final error is above 5, and only when a neighbouring step
      // value beats the chosen one by at least 2. st[0] and st[6] are -384, never that close, so
      // the index c-2 stays at 0 or more and c-1 stays at 3 or less.
      if (Abs(x - P2) > 5) {
        const int e1 = Abs(x - P1) - 1, e2 = Abs(x - P2) - 1;
        if (Abs(x - st1[c1 - 1]) < e1) {
          ++th[t1][c1 - 2];
        } else if (Abs(x - st1[c1 + 1]) < e1) {
          --th[t1][c1 - 1];
        } else if (Abs(x - st2[c2 - 1]) < e2) {
          ++th[t2][c2 - 2];
        } else if (Abs(x - st2[c2 + 1]) < e2) {
          --th[t2][c2 - 1];
        }
      }
    }
    // Both edge slots take the row's final d values for the next row.
    slot1[w - 1] = slot1[w] = d1;
    slot2[w - 1] = slot2[w] = d2;
  }
  // After adaptation each table must stay sorted within 0..1021.
  for (const auto& table : th) {
    EXPECT_GE(table[0], 0);
    EXPECT_LE(table[3], 1021);
    EXPECT_TRUE(std::is_sorted(table, table + 4));
  }
  return out;
}

TEST(AdaptiveFilterTest, MatchesAPlainReading) {
  std::mt19937 rng(11);
  struct Shape {
    int w, h;
    int spread;  // noise around a drifting ramp; 256 = pure noise
  };
  for (const Shape& shape : {Shape{1, 6, 256}, {6, 1, 256}, {2, 2, 256}, {3, 5, 40},
                             {64, 48, 6}, {64, 48, 30}, {64, 48, 256}, {200, 3, 12},
                             {37, 9, 40}}) {
    Bytes samples(static_cast<size_t>(shape.w) * shape.h);
    for (int y = 0; y < shape.h; ++y) {
      for (int x = 0; x < shape.w; ++x) {
        // A drifting ramp with a jump of 120 past the middle column. Adding the noise may exceed
        // 255, and the cast wraps it.
        const int base = ((x * 5 + y * 3) / 7) * 37 + (x > shape.w / 2 ? 120 : 0);
        samples[y * shape.w + x] = static_cast<uint8_t>(base + rng() % shape.spread);
      }
    }
    Bytes plane = samples;
    std::vector<uint32_t> counts(256, 0);
    // ForwardAdaptive codes the plane in place. The counts it fills are not checked here.
    ForwardAdaptive(plane.data(), shape.w, shape.h, counts.data());
    EXPECT_EQ(plane, PlainAdaptiveCodes(samples, shape.w, shape.h))
        << shape.w << "x" << shape.h << " spread " << shape.spread;
  }
}

}  // namespace
}  // namespace kwz
