// A prediction of one byte of a pixel from up to three other bytes of it:
// floor((coef[0] * v[ref[0]] + coef[1] * v[ref[1]] + coef[2] * v[ref[2]]
// + rounding) / 128), an unused reference having weight 0. The analysis
// applies it both to the samples and to their planar residuals.
#pragma once

#include <cstdint>

namespace kwz {

struct LinearPrediction {
  int target = 0;  // the byte predicted
  int ref[3] = {0, 0, 0};
  int32_t coef[3] = {0, 0, 0};  // in 1/128
  int32_t rounding = 0;

  // The arithmetic shift is a floor division by 128 for negative sums too.
  int32_t Predict(const int32_t* v) const {
    return (rounding + coef[0] * v[ref[0]] + coef[1] * v[ref[1]] + coef[2] * v[ref[2]]) >> 7;
  }
};

}  // namespace kwz
