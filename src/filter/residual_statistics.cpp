/*
 * Computes the planar residual of each byte of sampled pixels and turns the residuals into product
 * sums, residual histograms and fit costs for the decorrelation analysis. ForEachResidual does the
 * walk for every pass; Gather feeds it into a ResidualStatistics, and FitHistograms into per-fit
 * histograms that FitCosts prices with EstimateCost. Dispatch on bytes per pixel picks a template
 * instance so the per-byte loops unroll, and any depth other than 3 or 4 does nothing.
 */
#include "filter/residual_statistics.h"

#include <array>
#include <vector>

#include "fastcoder/estimate_cost.h"
#include "filter/unrolled.h"

namespace kwz {
namespace {

// Both bin counts are powers of two, so masking takes a residual modulo the count, negatives
// included: -1 lands in bin 1023.
constexpr int32_t ResidualMask = ResidualBins - 1;
constexpr int32_t FitMask = FitBins - 1;
using FitHistogram = std::array<uint32_t, FitBins>;

// Calls visit(d) with the B planar residuals of every pixel of rows 1, 1 +
// AnalysisRowStep, ... and columns 1...
template <int B, typename Visit>
void ForEachResidual(const ImageRecord& image, Visit&& visit) {
  const uint32_t width = image.width();
  const uint32_t height = image.height();
  // Starting at row 1 gives every visited row an upper row; with a step of 2, a 5-row image visits
  // rows 1 and 3.
  for (uint32_t y = 1; y < height; y += AnalysisRowStep) {
    const uint8_t* cur = image.row(y);
    const uint8_t* up = image.row(y - 1);
    // The left and upper-left samples are the previous pixel's own and
    // upper ones, carried along: the counting stores could alias the image
    // bytes, so they would be read again otherwise.
    int32_t left[B], upLeft[B];
    // Column 0 is never visited itself but seeds the carried neighbours of column 1.
    Unrolled<B>([&](auto c) {
      left[c] = cur[c];
      upLeft[c] = up[c];
    });
    for (uint32_t x = 1; x < width; ++x) {
      const uint8_t* p = cur + x * B;
      const uint8_t* n = up + x * B;
      int32_t d[B];
      Unrolled<B>([&](auto c) {
        const int32_t sample = p[c], above = n[c];
        // d = x - W - N + NW, which lies in -510..510 for 8-bit samples.
        d[c] = sample - left[c] - above + upLeft[c];
        left[c] = sample;
        upLeft[c] = above;
      });
      visit(d);
    }
  }
}

template <int B>
void Gather(const ImageRecord& image, ResidualStatistics& s) {
  int64_t products[B][B] = {};
  ForEachResidual<B>(image, [&](const int32_t* d) {
    Unrolled<B>([&](auto i) {
      Unrolled<B>([&](auto j) {
        // Only the upper triangle is summed per pixel; the loop after the walk mirrors it into
        // both halves of stats.products.
        if constexpr (j >= i) products[i][j] += d[i] * d[j];
      });
    });
    Unrolled<3>([&](auto c) {
      const int32_t next = d[(c + 1) % 3];
      const int32_t last = d[(c + 2) % 3];
      ++s.single[c][d[c] & ResidualMask];
      ++s.difference[c][(d[c] - next) & ResidualMask];
      // ((next + last) * 64 + 40) >> 7 is their average with a bias of 40/128: for next = 3 and
      // last = 4 it is (448 + 40) >> 7 = 3.
      ++s.average[c][(d[c] - (((next + last) * 64 + 40) >> 7)) & ResidualMask];
      // Only the first three bytes get histograms; the fourth is counted against each of them when
      // present.
      if constexpr (B == 4) ++s.fromChannel[c][(d[3] - d[c]) & ResidualMask];
    });
  });
  for (int i = 0; i < B; ++i) {
    for (int j = i; j < B; ++j) {
      // Adds into stats rather than overwriting, so the caller must have zeroed it.
      s.products[i][j] += products[i][j];
      if (j != i) s.products[j][i] += products[i][j];
    }
  }
}

template <int B, int Count>
void FitHistograms(const ImageRecord& image, const LinearPrediction* shared,
                   FitHistogram* hist) {
  LinearPrediction fits[Count];  // local, so that counting cannot alias them
  for (int f = 0; f < Count; ++f) fits[f] = shared[f];
  ForEachResidual<B>(image, [&](const int32_t* d) {
    Unrolled<Count>([&](auto f) { ++hist[f][(d[fits[f].target] - fits[f].Predict(d)) & FitMask]; });
  });
}

template <int B, int Count = MaxFits>
void FitHistograms(const ImageRecord& image, const LinearPrediction* fits, int count,
                   FitHistogram* hist) {
  if constexpr (Count > 1) {
    // Recursing on the template count reaches the instance with exactly count fits: a count of 3
    // runs FitHistograms<B, 3>, so no unused fit is evaluated per pixel.
    if (count < Count) return FitHistograms<B, Count - 1>(image, fits, count, hist);
  }
  FitHistograms<B, Count>(image, fits, hist);
}

}  // namespace

void GatherResidualStatistics(const ImageRecord& image, ResidualStatistics& stats) {
  const int bytes = image.bytesPerPixel();
  if (bytes == 3) Gather<3>(image, stats);
  if (bytes == 4) Gather<4>(image, stats);
}

void FitCosts(const ImageRecord& image, const LinearPrediction* fits, int count, int32_t* costs) {
  if (count < 1) return;
  // Counts above MaxFits are cut, so only the first MaxFits costs are written.
  if (count > MaxFits) count = MaxFits;
  std::vector<FitHistogram> counts(static_cast<size_t>(count), FitHistogram{});
  FitHistogram* hist = counts.data();
  const int bytes = image.bytesPerPixel();
  if (bytes == 3) FitHistograms<3>(image, fits, count, hist);
  if (bytes == 4) FitHistograms<4>(image, fits, count, hist);
  for (int f = 0; f < count; ++f) costs[f] = EstimateCost(hist[f].data(), FitBins);
}

int32_t ResidualCost(const uint32_t* counts) { return EstimateCost(counts, ResidualBins); }

int32_t NegatedResidualCost(const uint32_t* counts) {
  uint32_t negated[ResidualBins];
  // Bin v moves to (1024 - v) mod 1024: bin 0 stays, bin 1 goes to 1023.
  for (int v = 0; v < ResidualBins; ++v) negated[(ResidualBins - v) & ResidualMask] = counts[v];
  return EstimateCost(negated, ResidualBins);
}

}  // namespace kwz
