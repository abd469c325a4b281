#include "fastcoder/context_plane.h"

#include <cstring>

namespace kwz {
namespace {

// Sixteen positions at a time, in the compiler's vector types (portable
// code it lowers to whatever the target has). A lane compare gives all ones
// where true.
using Bytes = uint8_t __attribute__((vector_size(16)));
using Words = uint16_t __attribute__((vector_size(32)));
constexpr uint32_t Lanes = 16;

inline Bytes Load(const uint8_t* p) {
  Bytes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
// sum += the sixteen bytes at p, widened. (Passed by reference: a 32-byte
// vector is not returned by value.)
inline void Add(Words& sum, const uint8_t* p) { sum += __builtin_convertvector(Load(p), Words); }

// The class table as its boundaries: class * 16 of v is 16 times the number
// of boundaries below v. Valid is false when the table is not such a step
// function (it always is when built from boundaries).
// The boundaries are kept as lanes, flipped by 0x80 so that a signed lane
// compare (what the target has) orders them as unsigned bytes.
using SignedBytes = int8_t __attribute__((vector_size(16)));

struct Steps {
  uint8_t below[255];
  SignedBytes flippedBelow[255];
  int count = 0;
  bool valid = true;

  explicit Steps(const ClassTable& ct) {
    for (int v = 0; v < 255; ++v) {
      if (ct[v + 1] != ct[v]) below[count++] = static_cast<uint8_t>(v);
    }
    for (int v = 0, c = 0; v < 256; ++v) {
      while (c < count && v > below[c]) ++c;
      if (ct[v] != c * 16) valid = false;
    }
    for (int i = 0; i < count; ++i) {
      const auto flipped = static_cast<int8_t>(below[i] ^ 0x80);
      flippedBelow[i] = SignedBytes{} + flipped;
    }
  }

  Bytes Of(Bytes v) const {
    const SignedBytes flipped = reinterpret_cast<SignedBytes>(v ^ 0x80);
    Bytes c = {};
    for (int i = 0; i < count; ++i) c -= reinterpret_cast<Bytes>(flipped > flippedBelow[i]);
    return c << 4;
  }
};

// The share of the rows above in the activity sums of the sixteen positions
// from at (AboveRowSums). The neighbours are grouped by weight, each group
// summed before it is weighted: 4n + 3(nw + ne) + 2(...) + (...), written
// out (a loop over their addresses stays a loop).
inline void AboveRows16(const uint8_t* at, intptr_t w, Words& sum) {
  const uint8_t* n1 = at - w;
  const uint8_t* n2 = at - 2 * w;
  Words four = {};
  Add(four, n1);
  Words three = {};
  Add(three, n1 - 1);
  Add(three, n1 + 1);
  Words two = {};
  Add(two, n2);
  Add(two, n2 + 1);
  Add(two, n1 + 2);
  Add(sum, n1 - 2);
  Add(sum, n1 - 3);
  Add(sum, n1 + 3);
  Add(sum, n1 + 4);
  Add(sum, n2 - 1);
  Add(sum, n2 - 2);
  Add(sum, n2 + 2);
  Add(sum, n2 + 3);
  sum += (four << 2) + three + (three << 1) + (two << 1);
}

// LaterRowContext for the sixteen positions from at.
template <bool Kind1>
inline Bytes LaterRows16(const uint8_t* at, intptr_t w, const Steps& steps) {
  // The rows above, then 4a + 2 at[-2] + at[-3] + at[-4].
  Words sum = {};
  AboveRows16(at, w, sum);
  Words four = {};
  Add(four, at - 1);
  Words two = {};
  Add(two, at - 2);
  Add(sum, at - 3);
  Add(sum, at - 4);
  sum += (four << 2) + (two << 1);
  const Bytes s = __builtin_convertvector(sum >> 5, Bytes);
  const Bytes a = Load(at - 1);
  const Bytes n = Load(at - w);
  const Bytes c0 = ((a & 1) << 1) | steps.Of(s) | (n & 1);
  if constexpr (!Kind1) {
    return c0;
  } else {
    const Bytes ne = Load(at - w + 1);
    const Bytes nw = Load(at - w - 1);
    const Bytes above = reinterpret_cast<Bytes>(c0 < steps.Of(a)) |
                        reinterpret_cast<Bytes>(c0 < steps.Of(ne)) |
                        reinterpret_cast<Bytes>(c0 < steps.Of(nw));
    return c0 | ((ne & 1) << 2) | ((nw & 1) << 3) | (above & 0x80);
  }
}

template <bool Kind1>
void Compute(const uint8_t* plane, uint32_t size, uint32_t w, const ClassTable& ct,
             uint8_t* contexts) {
  uint32_t p = 1;
  for (; p <= size && p <= w; ++p) contexts[p] = static_cast<uint8_t>(FirstRowContext(plane + p, ct));
  for (; p <= size && p <= uint64_t{w} * 2 + 1; ++p) {
    contexts[p] = static_cast<uint8_t>(SecondRowContext<Kind1>(plane + p, w, ct));
  }
  // A block of later rows reads up to p + 15 - w + 4 < p + 15 <= size: all
  // inside the plane.
  const Steps steps(ct);
  if (steps.valid) {
    for (; p + Lanes - 1 <= size; p += Lanes) {
      const Bytes c = LaterRows16<Kind1>(plane + p, w, steps);
      std::memcpy(contexts + p, &c, sizeof c);
    }
  }
  for (; p <= size; ++p) contexts[p] = static_cast<uint8_t>(LaterRowContext<Kind1>(plane + p, w, ct));
}

}  // namespace

void AboveRowSums(const uint8_t* plane, uint32_t first, uint32_t count, uint32_t rowLen,
                  uint16_t* sums) {
  const intptr_t w = static_cast<intptr_t>(rowLen);
  uint32_t i = 0;
  for (; i + Lanes <= count; i += Lanes) {
    Words sum = {};
    AboveRows16(plane + first + i, w, sum);
    std::memcpy(sums + i, &sum, sizeof sum);
  }
  for (; i < count; ++i) {
    const uint8_t* n1 = plane + first + i - w;
    const uint8_t* n2 = n1 - w;
    sums[i] = static_cast<uint16_t>(4 * n1[0] + 3 * (n1[-1] + n1[1]) + 2 * (n2[0] + n2[1] + n1[2]) +
                                    (n1[-2] + n1[-3] + n1[3] + n1[4] + n2[-1] + n2[-2] + n2[2] + n2[3]));
  }
}

void ComputeContexts(const uint8_t* plane, uint32_t size, uint32_t rowLen, bool kind1,
                     const ClassTable& classes, uint8_t* contexts) {
  if (kind1) {
    Compute<true>(plane, size, rowLen, classes, contexts);
  } else {
    Compute<false>(plane, size, rowLen, classes, contexts);
  }
}

}  // namespace kwz
