// Constant tables of the gradient model. Every constant is the nearest
// single-precision value of the decimal given; encoder and decoder must read
// the same numbers, so they live here once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kwz {

inline constexpr int GradientInputs = 28;
inline constexpr int WeightContexts = 1920;

// The fixed predictor's coefficients and the learning rate of every input.
// The interleaved coder works on a modified copy (GradientCoefficients).
struct GradientCoefficients {
  alignas(16) float base[GradientInputs];
  alignas(16) float rate[GradientInputs];
};

// The plane coder's coefficients.
const GradientCoefficients& PlaneCoefficients();
// The interleaved coder's: base[i] += base[i + 16] for i < 12, base[16..27] = 0,
// rate[16..27] = 0.0024.
GradientCoefficients InterleavedCoefficients();

// Weights of the six neighbour sets (W, NE, NEE, WW, N, NN) in the blend, per
// selector.
extern const float NeighbourMix[4][6];

// Weight-context thresholds per ratio class h: ratio (3), slant (3),
// brightness (3), activity (4).
struct ContextThresholds {
  int32_t ratio[3];
  int32_t slant[3];
  int32_t brightness[3];
  int32_t activity[4];
};
extern const ContextThresholds WeightContextThresholds[6];

// Entry i: how many of the bounds lie below i.
template <size_t N, size_t M>
constexpr std::array<uint8_t, N> CountsBelow(const int (&bounds)[M]) {
  std::array<uint8_t, N> t{};
  for (size_t i = 0; i < N; ++i) {
    for (int b : bounds) t[i] = static_cast<uint8_t>(t[i] + (b < static_cast<int>(i)));
  }
  return t;
}
inline constexpr int ActivityClassBounds[14] = {4, 6, 8, 11, 14, 17, 21, 25, 30, 37, 45, 55, 67, 87};
inline constexpr int PredictionBucketBounds[15] = {17,  20,  27,  37,  49,  70,  93, 124,
                                                   157, 191, 205, 228, 235, 236, 237};
// class(i) of an activity sum Sm >> 3 (i < 120).
inline constexpr std::array<uint8_t, 120> ActivityClassOf = CountsBelow<120>(ActivityClassBounds);
// bucket(i) of a prediction (i = 0..259).
inline constexpr std::array<uint8_t, 260> PredictionBucketOf =
    CountsBelow<260>(PredictionBucketBounds);

// Ternary digit weights 64 * 3^k, k = 0..4 (digits a, b, c, d', e').
inline constexpr int TernaryWeight[5] = {64, 192, 576, 1728, 5184};
inline constexpr int TernaryContexts = 15552;

}  // namespace kwz
