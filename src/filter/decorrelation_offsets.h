// The constant a decorrelated channel subtracts after its prediction: chosen
// so that as many prediction differences as possible land in 0..255 without
// wrapping around.
#pragma once

#include <cstdint>

#include "image/image_record.h"
#include "filter/linear_prediction.h"

namespace kwz {

// Differences x_target - prediction(x) + bias over the samples of every
// pixel, counted modulo bins (a power of two, at least 256).
struct SampleDifference {
  LinearPrediction prediction;
  int32_t bias = 0;
  int bins = 0;
};

// For the run of 256 consecutive bins with the largest total (the last one
// on ties; runs end at bins 255 .. bins - 1): (last bin of the run + 1) mod 256.
uint8_t OffsetOfRun(const uint32_t* counts, int bins);

inline constexpr int MaxOffsets = 3;

// Offsets for `count` (1..MaxOffsets) differences, histogrammed in one pass
// over an image of 3 or 4 bytes per pixel (other depths give 0).
void ChooseOffsets(const ImageRecord& image, const SampleDifference* differences, int count,
                   uint8_t* offsets);

}  // namespace kwz
