// Adaptive binary counters of the pixel model. A child counter (one of many
// fine contexts) starts empty and borrows its parent's statistics: its first
// event is coded with the parent's counts and only remembered; at its second
// event it is seeded from the parent and codes on its own from then on.
#pragma once

#include <cstdint>

#include "rangecoder/range_coder.h"

namespace kwz {

// Counts are kept in 32 bits: a parent gains a count from every young child,
// which 16 bits could not hold on a large image.
struct BitCounter {
  uint32_t f[2];   // f[0] = 0: a new counter; f[1] = 0: one event seen, bit = f[0] - 1
  uint32_t limit;
};

inline constexpr BitCounter NewBitCounter{{0, 0}, 0};

inline void HalveBitCounter(BitCounter& c) {
  c.f[0] -= c.f[0] >> 1;
  c.f[1] -= c.f[1] >> 1;
  if (c.limit < 16384) c.limit += 64;
}

// The update of the counter that coded a bit.
inline void UpdateBitCounter(BitCounter& c, int bit) {
  if (c.limit < c.f[0] + c.f[1]) HalveBitCounter(c);
  c.f[bit] += 8;
}

// Seeds a child that has seen one event from its parent.
inline void SeedChild(BitCounter& child, BitCounter& parent) {
  const uint32_t seen = child.f[0] - 1;
  const uint32_t s = parent.f[0] + parent.f[1];
  child.f[0] = (s + 64 * parent.f[0] - 64) / s;
  child.f[1] = (64 * parent.f[1] + s - 64) / s;
  child.f[seen] += 4;
  child.limit = 512;
  if (parent.f[seen] > 3) parent.f[seen] -= 3;
}

// After a child coded a bit: the parent learns it too while the child is young.
inline void AfterChildCoded(BitCounter& child, BitCounter& parent, int bit) {
  UpdateBitCounter(child, bit);
  if (child.f[0] + child.f[1] < 136) parent.f[bit] += 1;
}

inline void EncodeBitCtx(RangeCoder& rc, BitCounter& child, BitCounter& parent, int bit) {
  if (child.f[0] == 0) {
    rc.EncodeBit(parent.f[0], parent.f[1], bit);
    child.f[0] = 1 + static_cast<uint32_t>(bit);
    UpdateBitCounter(parent, bit);
    return;
  }
  if (child.f[1] == 0) SeedChild(child, parent);
  rc.EncodeBit(child.f[0], child.f[1], bit);
  AfterChildCoded(child, parent, bit);
}

inline int DecodeBitCtx(RangeCoder& rc, BitCounter& child, BitCounter& parent) {
  if (child.f[0] == 0) {
    const int bit = rc.DecodeBit(parent.f[0], parent.f[1]);
    child.f[0] = 1 + static_cast<uint32_t>(bit);
    UpdateBitCounter(parent, bit);
    return bit;
  }
  if (child.f[1] == 0) SeedChild(child, parent);
  const int bit = rc.DecodeBit(child.f[0], child.f[1]);
  AfterChildCoded(child, parent, bit);
  return bit;
}

}  // namespace kwz
