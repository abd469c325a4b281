/*
 * Solves two- and three-reference least-squares systems in closed form by determinants, then turns
 * each weight into a clamped integer coefficient.
 */
#include "filter/least_squares.h"

#include <cmath>

namespace kwz {

int32_t CoefficientOf(double weight) {
  if (std::isnan(weight)) return 0;
  // Clamping before the cast keeps huge or infinite weights out of the int conversion: 300.7 gives
  // 191, while -0.9 truncates to 0.
  if (weight <= static_cast<double>(MinCoefficient)) return MinCoefficient;
  if (weight >= static_cast<double>(MaxCoefficient)) return MaxCoefficient;
  return static_cast<int32_t>(weight);  // truncation toward zero
}

TwoWeights FitTwo(double s11, double s22, double s12, double s1k, double s2k) {
  // The 0.1 keeps the scale finite when the references are (nearly) collinear.
  const double f = 128.0 / (0.1 - s12 * s12 + s11 * s22);
  TwoWeights w;
  // Cramer's rule scaled by 128: with s11 = s22 = 1, s12 = 0, s1k = 1 and s2k = 0, f = 128 / 1.1,
  // about 116.4, so a = 116 and b = 0.
  w.a = CoefficientOf((s22 * s1k - s12 * s2k) * f);
  w.b = CoefficientOf((s11 * s2k - s12 * s1k) * f);
  return w;
}

namespace {

double Determinant(const double m[3][3]) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
         m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

}  // namespace

void FitThree(const double m[3][3], const double r[3], int32_t weights[3]) {
  // Weight i is the determinant of m with column i replaced by r, times 128 over det(m) + 0.1.
  const double f = 128.0 / (Determinant(m) + 0.1);
  for (int i = 0; i < 3; ++i) {
    double mi[3][3];
    for (int row = 0; row < 3; ++row) {
      for (int col = 0; col < 3; ++col) mi[row][col] = col == i ? r[row] : m[row][col];
    }
    weights[i] = CoefficientOf(Determinant(mi) * f);
  }
}

}  // namespace kwz
