// A local search around the least-squares weights of the channel at
// position 2, scored by the cost of its planar fit residual.
#pragma once

#include <cstdint>

#include "image/image_record.h"
#include "filter/linear_prediction.h"

namespace kwz {

// fit: the two-reference prediction (weights a = coef[0], b = coef[1]) whose
// cost is `cost`. Lowers a and b one unit at a time, alternately (a with the
// best b, b with the best a), each while it stays at or above -64 and within
// `step` of the best value of its weight; then raises them the same way while
// they stay at or below 191. Both sweeps start from the given weights, and a
// weight's sweep ends at its first value outside those limits. Each
// candidate is costed by its planar fit residual (FitCosts; up to MaxFits
// candidates share one pass over the image) and replaces the best only
// when strictly cheaper. Updates fit's weights and cost to the best found.
void RefineWeights(const ImageRecord& image, int step, LinearPrediction& fit, int32_t& cost);

}  // namespace kwz
