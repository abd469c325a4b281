// Prediction of the gradient model for the sample at the current column:
// directional activities, the weight context and its set, 28 inputs, the
// fixed predictor, the blend of six neighbouring weight sets mixed with the
// own set, five bias-correction stages, and the coding contexts of the
// residual. Leaves in the model everything GradientUpdate needs.
//
// Floating point: single precision, no fused multiply-add, and every sum
// over the 28 inputs formed as four lane sums (lane k takes the inputs
// i = k mod 4 in increasing i) combined as (lane0 + lane2) + (lane1 + lane3):
// encoder and decoder must evaluate it identically.
#pragma once

#include <cstdint>

#include "slowcoder/models/gradient_state.h"

namespace kwz {

// The interleaved coder's neighbours of a model: the models of two other
// channels (other1, other2) and the activity biases b0..b3 of the image.
struct GradientNeighbours {
  const GradientModel* other1 = nullptr;
  const GradientModel* other2 = nullptr;
  const int32_t* bias = nullptr;
};

// Returns the predicted sample P (0..255).
template <GradientLayout L>
int GradientPredict(GradientModel& m, const GradientNeighbours& n);

// Float to int by truncation toward zero, bounded first so that a value
// outside the range of int (or a NaN, should the weights ever diverge) still
// converts the same way everywhere: NaN gives 0, out-of-range values the
// nearest end of the range.
inline int32_t TruncateBounded(float f) {
  if (f >= 2147483648.0f) return INT32_MAX;
  if (f >= -2147483648.0f) return static_cast<int32_t>(f);
  if (f < -2147483648.0f) return INT32_MIN;
  return 0;
}

}  // namespace kwz
