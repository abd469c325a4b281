// Context formation: which rank list codes the byte at position p of a
// plane, from bytes already coded before it.
//
//   plain (model flag 0): the previous byte.
//   model flag 1: bit 0 = low bit of the north byte (of the previous byte in
//   the first row), bit 1 = low bit of the previous byte, bits 4-7 = the
//   activity class of a local average, scaled by 16. Filter kind 1 adds the
//   low bits of NE and NW (bits 2, 3) and a flag (bit 7) set when a
//   neighbour's own class is above the context.
//
// The rows are counted from the plane start by the bounds p <= W (first
// row) and p <= 2W + 1 (second row); later rows read back to p - 2W - 2 and
// forward to p - W + 4, so the model flag needs W > 4.
#pragma once

#include <cstdint>

namespace kwz {

inline constexpr uint32_t MinModelFlagRowLen = 5;

// Activity value -> class * 16.
struct ClassTable {
  uint8_t cls[256] = {};

  // Builds the classes from count strictly increasing boundaries: v <= x[0]
  // is class 0, x[i-1] < v <= x[i] class i, above the last class count.
  // Returns false when the boundaries are not strictly increasing.
  bool FromBoundaries(const uint8_t* x, int count) {
    for (int i = 1; i < count; ++i) {
      if (x[i] <= x[i - 1]) return false;
    }
    int c = 0;
    for (int v = 0; v < 256; ++v) {
      while (c < count && v > x[c]) ++c;
      cls[v] = static_cast<uint8_t>(c * 16);
    }
    return true;
  }
  int operator[](int v) const { return cls[v]; }
};

// Plain context.
inline int PlainContext(const uint8_t* at) { return at[-1]; }

// First row (p <= W): the previous byte alone.
inline int FirstRowContext(const uint8_t* at, const ClassTable& ct) {
  const int a = at[-1];
  return ((a & 1) << 1) | ct[a] | (a & 1);
}

// Filter kind 1 additions to a second-row or later context c0.
inline int AddKind1Bits(int c0, int a, int ne, int nw, const ClassTable& ct) {
  int ctx = c0 | ((ne & 1) << 2) | ((nw & 1) << 3);
  if (c0 < ct[a] || c0 < ct[ne] || c0 < ct[nw]) ctx |= 0x80;
  return ctx;
}

// Second row (W < p <= 2W + 1).
template <bool Kind1>
inline int SecondRowContext(const uint8_t* at, uint32_t w, const ClassTable& ct) {
  const int a = at[-1];
  const int n = at[-static_cast<intptr_t>(w)];
  const int nw = at[-static_cast<intptr_t>(w) - 1];
  const int ne = at[-static_cast<intptr_t>(w) + 1];
  const int s = (a + n + nw + ne) >> 2;
  const int c0 = ((a & 1) << 1) | ct[s] | (n & 1);
  if constexpr (Kind1) return AddKind1Bits(c0, a, ne, nw, ct);
  return c0;
}

// Later rows (p > 2W + 1): a weighted sum of 18 neighbours (weights add up
// to 32). The sum without the share 4a of the previous byte a = at[-1]: a
// decoder adds that when a is just decoded, in a register.
inline int LaterRowSumWithoutPrevious(const uint8_t* at, uint32_t w) {
  const intptr_t W = static_cast<intptr_t>(w);
  const uint8_t* n1 = at - W;      // row above
  const uint8_t* n2 = at - 2 * W;  // two rows above
  return 4 * n1[0] + 3 * (n1[-1] + n1[1]) + 2 * (at[-2] + n2[0] + n2[1] + n1[2]) +
         (at[-3] + at[-4] + n1[-2] + n1[-3] + n1[3] + n1[4] + n2[-1] + n2[-2] + n2[2] + n2[3]);
}

template <bool Kind1>
inline int LaterRowContext(const uint8_t* at, int a, uint32_t w, const ClassTable& ct) {
  const intptr_t W = static_cast<intptr_t>(w);
  const int n = at[-W];
  const int nw = at[-W - 1];
  const int ne = at[-W + 1];
  const int sum = LaterRowSumWithoutPrevious(at, w) + 4 * a;
  const int c0 = ((a & 1) << 1) | ct[sum >> 5] | (n & 1);
  if constexpr (Kind1) return AddKind1Bits(c0, a, ne, nw, ct);
  return c0;
}
template <bool Kind1>
inline int LaterRowContext(const uint8_t* at, uint32_t w, const ClassTable& ct) {
  return LaterRowContext<Kind1>(at, at[-1], w, ct);
}

// The context of position p >= 1 of a model-flag plane with row length
// w >= MinModelFlagRowLen.
template <bool Kind1>
inline int ModelContext(const uint8_t* plane, uint32_t p, uint32_t w, const ClassTable& ct) {
  const uint8_t* at = plane + p;
  if (p <= w) return FirstRowContext(at, ct);
  if (p <= uint64_t{w} * 2 + 1) return SecondRowContext<Kind1>(at, w, ct);
  return LaterRowContext<Kind1>(at, w, ct);
}

}  // namespace kwz
