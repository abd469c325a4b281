// Statistics of the planar residuals d = x - W - N + NW of the bytes of a
// pixel (each byte of a pixel is a channel, taken as a plane of its own),
// gathered for the decorrelation analysis of 3- and 4-byte images.
//
// The residuals cover rows 1, 3, 5, ... (AnalysisRowStep) and columns 1..: column 0 has no
// left neighbour in its own row, and is left out rather than predicted from
// the previous row's end.
#pragma once

#include <cstdint>

#include "image/image_record.h"
#include "filter/linear_prediction.h"

namespace kwz {

// The residual passes of the analysis (statistics, fit costs, refinement)
// read every other row, 1, 3, 5, ..., at half the cost of every row. On the
// photographs of the corpus, at every setting of the digest test, this picks
// the same order and weights as every row; every fourth row does not, nor do
// offsets taken from every other row (they stay on every row).
inline constexpr uint32_t AnalysisRowStep = 2;

// Residual histograms are taken modulo ResidualBins, fit residuals modulo
// FitBins.
inline constexpr int ResidualBins = 1024;
inline constexpr int FitBins = 512;

struct ResidualStatistics {
  int64_t products[4][4] = {};                // sum of d_i * d_j, both halves filled
  uint32_t single[3][ResidualBins] = {};      // d_c
  uint32_t difference[3][ResidualBins] = {};  // d_c - d_(c+1 mod 3)
  // d_k - floor(((d_(k+1 mod 3) + d_(k+2 mod 3)) * 64 + 40) / 128)
  uint32_t average[3][ResidualBins] = {};
  uint32_t fromChannel[3][ResidualBins] = {};  // d_3 - d_c, four-byte pixels only
};

// One pass over an image of 3 or 4 bytes per pixel; stats must be zeroed.
// Other depths leave it untouched.
void GatherResidualStatistics(const ImageRecord& image, ResidualStatistics& stats);

// Up to 4 fits of the analysis, or a batch of the refinement's candidates.
inline constexpr int MaxFits = 8;

// Cost (EstimateCost, FitBins bins) of d_target - prediction(d) for each of
// `count` (1..MaxFits) predictions applied to the planar residuals, in one
// pass that works out the residuals once for all of them. Images of other than 3 or 4 bytes per pixel give zero costs.
void FitCosts(const ImageRecord& image, const LinearPrediction* fits, int count, int32_t* costs);

// EstimateCost of a ResidualBins histogram, and of the histogram of the
// negated values (bin v counted at -v mod ResidualBins).
int32_t ResidualCost(const uint32_t* counts);
int32_t NegatedResidualCost(const uint32_t* counts);

}  // namespace kwz
