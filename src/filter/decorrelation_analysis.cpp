#include "filter/decorrelation_analysis.h"

#include <algorithm>
#include <memory>

#include "filter/coefficient_refinement.h"
#include "filter/decorrelation_offsets.h"
#include "filter/least_squares.h"
#include "filter/residual_statistics.h"

// Three passes over the image (the first two over every other row): the planar residual statistics, the costs of
// the least-squares fits, and the sample-domain histograms for the offsets;
// the refinement adds one pass per batch of candidates. Every image starts
// from a reset table, so images of one or two bytes per pixel carry no
// offsets or weights over from the image before. The fit of channel 3 is
// costed like the fit of the position-2 channel, on residuals modulo 512.

namespace kwz {
namespace {

// Images with more pixel data than this, coded by the slow coder, score the
// candidate orders by the plain fit instead of the cheapest prediction.
constexpr uint32_t LargeImageBytes = 16u << 20;

// Channel k evaluated as the one at position 2, with r0 and r1 at positions
// 0 and 1 and (a, b) the least-squares weights of r0 and r1.
struct Candidate {
  int r0 = 0;
  int r1 = 0;
  LinearPrediction fit;  // least squares on the planar residuals
  int32_t fitCost = 0;   // L
  int32_t fromR0 = 0;    // D1: exact difference from r0
  int32_t fromR1 = 0;    // D2: exact difference from r1
  int32_t average = 0;   // A: rounded mean of r0 and r1
  int64_t score = 0;
};

LinearPrediction TwoReferenceFit(int target, int j1, int j2, TwoWeights w) {
  LinearPrediction p;
  p.target = target;
  p.ref[0] = j1;
  p.ref[1] = j2;
  p.coef[0] = w.a;
  p.coef[1] = w.b;
  p.rounding = 40;
  return p;
}

Candidate Evaluate(const ResidualStatistics& s, int k, const LinearPrediction& fit, int32_t fitCost,
                   bool largeSlow) {
  const int j1 = (k + 1) % 3;
  const int j2 = (k + 2) % 3;
  const int64_t c1 = ResidualCost(s.single[j1]);
  const int64_t c2 = ResidualCost(s.single[j2]);
  // difference[c] holds d_c - d_(c+1): d_j2 - d_j1 = -difference[j1],
  // d_k - d_j1 = difference[k], d_k - d_j2 = -difference[j2].
  const int64_t c21 = NegatedResidualCost(s.difference[j1]);
  Candidate cand;
  cand.fit = fit;
  cand.fitCost = fitCost;
  cand.fromR0 = ResidualCost(s.difference[k]);
  cand.fromR1 = NegatedResidualCost(s.difference[j2]);
  cand.average = ResidualCost(s.average[k]);
  const int64_t x = c1 + std::min(c2, c21);  // j1 first
  const int64_t y = c2 + std::min(c1, c21);  // j2 first
  const bool reverse = y < x;
  cand.r0 = reverse ? j2 : j1;
  cand.r1 = reverse ? j1 : j2;
  if (reverse) {
    std::swap(cand.fromR0, cand.fromR1);
    std::swap(cand.fit.ref[0], cand.fit.ref[1]);
    std::swap(cand.fit.coef[0], cand.fit.coef[1]);
  }
  if (largeSlow) {
    cand.score = fitCost + c21 + (reverse ? c2 : c1);
  } else {
    const int64_t cheapest =
        std::min({static_cast<int64_t>(fitCost), static_cast<int64_t>(cand.fromR0),
                  static_cast<int64_t>(cand.fromR1), static_cast<int64_t>(cand.average)});
    cand.score = cheapest + std::min(x, y);
  }
  return cand;
}

// The weights of the position-2 channel: the fit unless an exact difference
// or the mean is cheaper than the fit's cost plus a small charge.
void ChooseTwoWeights(const Candidate& c, int32_t weights[2]) {
  const int64_t fit = c.fitCost;
  int64_t best = fit + std::min<int64_t>(fit / 128, 16384);
  weights[0] = c.fit.coef[0];
  weights[1] = c.fit.coef[1];
  const struct {
    int64_t cost;
    int32_t a, b;
  } exact[3] = {{c.fromR0, 128, 0}, {c.fromR1, 0, 128}, {c.average, 64, 64}};
  for (const auto& o : exact) {
    if (o.cost < best) {
      best = o.cost;
      weights[0] = o.a;
      weights[1] = o.b;
    }
  }
}

// The weights of channel 3 from channels 0, 1 and 2: the fit (cost fitCost)
// unless an exact difference from one channel is cheaper than the fit's cost
// plus 1/128 of it.
void ChooseThreeWeights(const ResidualStatistics& s, const LinearPrediction& fit, int32_t fitCost,
                        int32_t weights[3]) {
  int64_t best = static_cast<int64_t>(fitCost) + fitCost / 128;
  for (int i = 0; i < 3; ++i) weights[i] = fit.coef[i];
  for (int c = 0; c < 3; ++c) {
    const int64_t exact = ResidualCost(s.fromChannel[c]);
    if (exact < best) {
      best = exact;
      for (int i = 0; i < 3; ++i) weights[i] = i == c ? 128 : 0;
    }
  }
}

LinearPrediction ThreeReferenceFit(const ResidualStatistics& s) {
  double m[3][3];
  double r[3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m[i][j] = static_cast<double>(s.products[i][j]);
    r[i] = static_cast<double>(s.products[i][3]);
  }
  LinearPrediction p;
  p.target = 3;
  for (int i = 0; i < 3; ++i) p.ref[i] = i;
  FitThree(m, r, p.coef);
  p.rounding = 63;
  return p;
}

}  // namespace

void AnalyseDecorrelation(const ImageRecord& image, const AnalysisOptions& options,
                          ChannelRecord channels[4], KeptAnalysis* kept) {
  if (kept && kept->made && kept->options == options) {
    std::copy(kept->channels, kept->channels + 4, channels);
    return;
  }
  AnalyseDecorrelation(image, options, channels);
  if (!kept) return;
  kept->made = true;
  kept->options = options;
  std::copy(channels, channels + 4, kept->channels);
}

void AnalyseDecorrelation(const ImageRecord& image, const AnalysisOptions& options,
                          ChannelRecord channels[4]) {
  ResetChannels(channels);
  const int bytes = image.bytesPerPixel();
  if (bytes < 3 || bytes > 4) return;

  // Pass 1: sums of products and histograms of the planar residuals.
  auto stats = std::make_unique<ResidualStatistics>();
  GatherResidualStatistics(image, *stats);
  const ResidualStatistics& s = *stats;
  const auto sum = [&](int i, int j) { return static_cast<double>(s.products[i][j]); };

  // Pass 2: the least-squares fits of each channel from the other two (and
  // of channel 3 from channels 0..2) and the costs of their residuals.
  LinearPrediction fits[MaxFits];
  for (int k = 0; k < 3; ++k) {
    const int j1 = (k + 1) % 3;
    const int j2 = (k + 2) % 3;
    fits[k] = TwoReferenceFit(
        k, j1, j2, FitTwo(sum(j1, j1), sum(j2, j2), sum(j1, j2), sum(j1, k), sum(j2, k)));
  }
  const int fitCount = bytes == 4 ? 4 : 3;
  if (bytes == 4) fits[3] = ThreeReferenceFit(s);
  int32_t fitCosts[MaxFits] = {};
  FitCosts(image, fits, fitCount, fitCosts);

  const bool largeSlow = options.slowCoder && image.dataSize() > LargeImageBytes;
  int k = 0;
  Candidate best = Evaluate(s, 0, fits[0], fitCosts[0], largeSlow);
  for (int i = 1; i < 3; ++i) {
    Candidate c = Evaluate(s, i, fits[i], fitCosts[i], largeSlow);
    if (c.score < best.score) {
      best = c;
      k = i;
    }
  }
  if (options.refine) RefineWeights(image, (options.fsq + 5) / 3, best.fit, best.fitCost);

  const int order[3] = {best.r0, best.r1, k};
  for (int p = 0; p < 3; ++p) {
    channels[order[p]].position = static_cast<uint8_t>(p);
    channels[p].channelAtPosition = static_cast<uint8_t>(order[p]);
  }
  int32_t weights[2];
  ChooseTwoWeights(best, weights);
  channels[k].coef[0] = weights[0];
  channels[k].coef[1] = weights[1];

  // Pass 3: offsets from the differences in the sample domain.
  SampleDifference differences[MaxOffsets];
  differences[0].prediction.target = best.r1;
  differences[0].prediction.ref[0] = best.r0;
  differences[0].prediction.coef[0] = 128;
  differences[0].bias = 256;
  differences[0].bins = 512;
  differences[1].prediction =
      TwoReferenceFit(k, best.r0, best.r1, TwoWeights{weights[0], weights[1]});
  differences[1].bias = 512;
  differences[1].bins = 1024;
  int offsetCount = 2;
  if (bytes == 4) {
    ChooseThreeWeights(s, fits[3], fitCosts[3], channels[3].coef);
    differences[2].prediction = fits[3];
    for (int i = 0; i < 3; ++i) differences[2].prediction.coef[i] = channels[3].coef[i];
    differences[2].bias = 512;
    differences[2].bins = 1024;
    offsetCount = 3;
  }
  uint8_t offsets[MaxOffsets] = {};
  ChooseOffsets(image, differences, offsetCount, offsets);
  channels[best.r1].offset = offsets[0];
  channels[k].offset = offsets[1];
  if (bytes == 4) channels[3].offset = offsets[2];
}

}  // namespace kwz
