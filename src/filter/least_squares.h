// Least-squares weights, in units of 1/128, for predicting one planar
// residual from two or three others, computed from sums of products of the
// residuals.
#pragma once

#include <cstdint>

namespace kwz {

inline constexpr int32_t MinCoefficient = -64;
inline constexpr int32_t MaxCoefficient = 191;

// Truncates toward zero and clamps to MinCoefficient..MaxCoefficient. A
// degenerate fit whose weight is not a number gives 0.
int32_t CoefficientOf(double weight);

struct TwoWeights {
  int32_t a = 0;  // weight of the first reference
  int32_t b = 0;  // weight of the second reference
};

// Target k from references 1 and 2: s11 = sum d1^2, s22 = sum d2^2,
// s12 = sum d1*d2, s1k = sum d1*dk, s2k = sum d2*dk.
TwoWeights FitTwo(double s11, double s22, double s12, double s1k, double s2k);

// Target from three references by Cramer's rule: m holds the sums of
// products of the references, r the sums of their products with the target.
void FitThree(const double m[3][3], const double r[3], int32_t weights[3]);

}  // namespace kwz
