// The coding of one sample against its prediction, shared by the forward
// filters: the lossless zigzag code and the near-lossless step.
#pragma once

#include <cstdint>

#include "core/residual_tables.h"

namespace kwz {

struct CodedSample {
  uint8_t code;
  uint8_t value;  // the plane value the decoder will obtain
};

// As the difference, then its magnitude: one instruction fewer than comparing
// a with b first.
inline int AbsDiff(int a, int b) {
  const int d = a - b;
  return d < 0 ? -d : d;
}

// Lossless: the zigzag code of a residual taken modulo 256 as -128..127
// (0, -1, +1, -2, ... -> 0, 1, 2, 3, ...).
inline uint8_t Zigzag(int residual) {
  const int r = static_cast<int8_t>(static_cast<uint8_t>(residual & 255));
  return static_cast<uint8_t>((r * 2) ^ (r >> 31));  // 2r, or -2r - 1 for r < 0
}

// The near-lossless step. v is the plane value, x the channel's source value
// at the same position (the plane is x shifted by the channel's
// decorrelation, so x - v carries that shift). The quantised code is kept
// when the reconstruction, shifted back into the channel, stays near x; a
// reconstruction that wraps past 0 or 255, or a residual the table cannot
// reach, takes the exact code instead.

// Kinds 1 and 2: prediction p in 0..255.
inline CodedSample NearLosslessResidual(const ResidualTables& t, int p, int v, int x) {
  const int r = (v - p) & 255;
  const uint8_t code = t.codeOfResidual[r];
  const int rebuilt = (p + t.residualOfCode[code]) & 255;
  const int xRebuilt = (x - v + rebuilt) & 255;
  if (AbsDiff(x, xRebuilt) > 16) return {t.exactCodeOfResidual[r], static_cast<uint8_t>(v)};
  return {code, static_cast<uint8_t>(rebuilt)};
}

// Kind 0: the value itself is quantised.
inline CodedSample NearLosslessValue(const ValueTables& t, int v, int x) {
  const uint8_t code = t.codeOfValue[v];
  const int rebuilt = t.valueOfCode[code];
  const int xRebuilt = (x - v + rebuilt) & 255;
  if (AbsDiff(x, xRebuilt) > 64) return {t.exactCodeOfValue[v], static_cast<uint8_t>(v)};
  return {code, static_cast<uint8_t>(rebuilt)};
}

}  // namespace kwz
