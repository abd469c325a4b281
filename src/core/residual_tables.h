// Code tables of the prediction filters for a near-lossless bound e
// (quantisation step s = 2e + 1). With e = 0 the residual tables are the
// plain zigzag maps and the value tables the identity.
#pragma once

#include <cstdint>

namespace kwz {

// Kinds 1 and 2: residuals (a byte taken as -128..127) and their codes.
struct ResidualTables {
  explicit ResidualTables(int e);
  int32_t residualOfCode[256];      // code -> signed residual
  uint8_t codeOfResidual[256];      // residual as a byte -> quantised code
  uint8_t exactCodeOfResidual[256]; // residual as a byte -> code that gives it exactly
};

// Kind 0: sample values and their codes.
struct ValueTables {
  explicit ValueTables(int e);
  uint8_t valueOfCode[256];
  uint8_t codeOfValue[256];
  uint8_t exactCodeOfValue[256];
};

}  // namespace kwz
