// Fixed tables of the edge model: classes of the activity sum and of the
// prediction, the dead zone of the thresholded digits, and the weights of the
// nine three-valued context digits.
//
//   context = act + 8*R + 16*V + sum over k of digit_k * 32 * 3^k   (0..629855)
//   escape  = 8*bucket(P) + escapeActivity(i) + 256*channel position
#pragma once

#include <array>
#include <cstdint>

namespace kwz::edge {

inline constexpr int ContextCount = 629856;  // 32 * 3^9
inline constexpr int DigitCount = 9;

namespace detail {

// Class of v for a table given by the first value of each class 1..7.
constexpr uint8_t ClassOf(int v, const std::array<int, 7>& starts) {
  uint8_t c = 0;
  for (int s : starts) c = static_cast<uint8_t>(c + (v >= s));
  return c;
}

constexpr std::array<uint8_t, 512> MakeClasses(const std::array<int, 7>& starts) {
  std::array<uint8_t, 512> t{};
  for (int i = 0; i < 512; ++i) t[i] = ClassOf(i, starts);
  return t;
}

constexpr std::array<uint8_t, 256> MakeBuckets() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = ClassOf(i, {6, 11, 37, 99, 155, 237, 249});
  return t;
}

constexpr std::array<std::array<int32_t, 3>, DigitCount> MakeWeights() {
  std::array<std::array<int32_t, 3>, DigitCount> w{};
  int32_t unit = 32;
  for (int k = 0; k < DigitCount; ++k) {
    w[k] = {0, unit, 2 * unit};
    unit *= 3;
  }
  return w;
}

}  // namespace detail

// Activity class (0..7) of i = (activity sum + 7) >> 4.
inline constexpr std::array<uint8_t, 512> ActivityClass =
    detail::MakeClasses({2, 3, 5, 9, 15, 36, 104});
// Escape activity (0..7) of the same i.
inline constexpr std::array<uint8_t, 512> EscapeActivity =
    detail::MakeClasses({2, 4, 7, 11, 17, 28, 53});
// Prediction bucket (0..7) of a predicted sample.
inline constexpr std::array<uint8_t, 256> PredictionBucket = detail::MakeBuckets();
// Dead zone of digits 4 and 5 by activity class.
inline constexpr int DeadZone[8] = {1, 1, 2, 2, 2, 4, 4, 4};
// DigitWeight[k][d]: what digit k contributes for its value d.
inline constexpr std::array<std::array<int32_t, 3>, DigitCount> DigitWeight =
    detail::MakeWeights();

// 2 if z > 0, 1 if z = 0, 0 if z < 0.
constexpr int Sign3(int z) { return (z > 0) + (z >= 0); }
// 2 if z > th, 1 if -th <= z <= th, 0 below.
constexpr int Zone3(int z, int th) { return (z > th) + (z >= -th); }

// Median edge detector: min(W, N) when NW >= max(W, N), max(W, N) when
// NW <= min(W, N), else W + N - NW.
constexpr int MedianPredict(int w, int n, int nw) {
  const int hi = w > n ? w : n;
  const int lo = w > n ? n : w;
  if (nw >= hi) return lo;
  if (nw <= lo) return hi;
  return w + n - nw;
}

}  // namespace kwz::edge
