// Four-wide float arithmetic for the gradient model's 28 inputs (seven
// groups of four). Element-wise operations give exactly the results of the
// scalar operations written in the same order, so the vectors change only the
// speed. The 28-input sums keep the lane order that encoder and decoder
// share: lane k (k = 0..3) sums the products of the inputs i = k mod 4 in
// increasing i, and the lanes combine as (lane0 + lane2) + (lane1 + lane3).
#pragma once

#include <cstring>

#include "slowcoder/models/gradient_tables.h"

namespace kwz {

typedef float Float4 __attribute__((vector_size(16)));
inline constexpr int GradientGroups = GradientInputs / 4;

inline Float4 Load4(const float* p) {
  Float4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void Store4(float* p, Float4 v) { std::memcpy(p, &v, sizeof v); }
inline Float4 Splat4(float f) { return Float4{f, f, f, f}; }

inline float LaneDot(const float* a, const float* b) {
  Float4 lanes = Splat4(0.0f);
  for (int g = 0; g < GradientGroups; ++g) lanes = lanes + Load4(a + 4 * g) * Load4(b + 4 * g);
  return (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]);
}

// wc[i] = sum over the six neighbour sets k, in order, of mix[k] * w_k[i].
inline void MixWeights(float* wc, const float* mix, const float* const w[6]) {
  const Float4 m0 = Splat4(mix[0]), m1 = Splat4(mix[1]), m2 = Splat4(mix[2]);
  const Float4 m3 = Splat4(mix[3]), m4 = Splat4(mix[4]), m5 = Splat4(mix[5]);
  for (int i = 0; i < GradientInputs; i += 4) {
    const Float4 s = m0 * Load4(w[0] + i) + m1 * Load4(w[1] + i) + m2 * Load4(w[2] + i) +
                     m3 * Load4(w[3] + i) + m4 * Load4(w[4] + i) + m5 * Load4(w[5] + i);
    Store4(wc + i, s);
  }
}

// One normalised least-mean-squares step on the weights w and smoothed
// squares q of a set, for the inputs x:
//   q[i] <- q[i] + (x[i]^2 - q[i]) * smoothing
//   w[i] <- w[i] + (rate[i] * err) * x[i] / (q[i] + regTerm)
inline void TrainWeights(float* w, float* q, const float* x, const float* rate, float err,
                         float smoothing, float regTerm) {
  const Float4 e = Splat4(err), s = Splat4(smoothing), reg = Splat4(regTerm);
  for (int i = 0; i < GradientInputs; i += 4) {
    const Float4 xi = Load4(x + i);
    const Float4 qi = Load4(q + i);
    const Float4 qn = qi + (xi * xi - qi) * s;
    Store4(q + i, qn);
    Store4(w + i, Load4(w + i) + (Load4(rate + i) * e) * xi / (qn + reg));
  }
}

}  // namespace kwz
