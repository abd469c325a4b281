// The 28-input sums of the gradient model in the lane order that encoder
// and decoder share: lane k (k = 0..3) sums the products of the inputs
// i = k mod 4 in increasing i, and the lanes combine as
// (lane0 + lane2) + (lane1 + lane3). Written four-wide so that the compiler
// can keep each lane in one element of a vector register; no other order of
// the additions is allowed.
#pragma once

#include "slowcoder/models/gradient_tables.h"

namespace kwz {

inline float LaneDot(const float* a, const float* b) {
  float l0 = 0.0f, l1 = 0.0f, l2 = 0.0f, l3 = 0.0f;
  for (int i = 0; i < GradientInputs; i += 4) {
    l0 = l0 + a[i] * b[i];
    l1 = l1 + a[i + 1] * b[i + 1];
    l2 = l2 + a[i + 2] * b[i + 2];
    l3 = l3 + a[i + 3] * b[i + 3];
  }
  return (l0 + l2) + (l1 + l3);
}

// wc[i] = sum over the six neighbour sets k, in order, of mix[k] * w_k[i].
inline void MixWeights(float* wc, const float* mix, const float* w0, const float* w1,
                       const float* w2, const float* w3, const float* w4, const float* w5) {
  for (int i = 0; i < GradientInputs; ++i) {
    wc[i] = mix[0] * w0[i] + mix[1] * w1[i] + mix[2] * w2[i] + mix[3] * w3[i] + mix[4] * w4[i] +
            mix[5] * w5[i];
  }
}

}  // namespace kwz
