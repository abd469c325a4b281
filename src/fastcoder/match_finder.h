// Hash chains over the plane for the fast encoder: every position is hashed
// on its next five bytes; a chain links earlier positions with the same hash
// within the copy window of 16383 bytes, nearest first.
//
// One finder serves plane after plane (Start): its tables are allocated once.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/byte_order.h"

namespace kwz {

class MatchFinder {
 public:
  static constexpr int HashBits = 15;
  static constexpr uint32_t ChainSize = 1u << 14;
  static constexpr uint32_t Window = ChainSize - 1;
  static constexpr uint32_t HashedBytes = 5;

  MatchFinder() : head_(1u << HashBits, UINT32_MAX), chain_(new uint32_t[ChainSize]) {}

  // Forgets every position and starts on a new plane. Heads and links hold
  // positions counted from base_, which moves past the positions of the
  // planes before, so that what they left behind reads as "none" without
  // clearing the 32768 heads (most of the set-up of a small plane). The
  // chain links need no clearing either: a link is only followed from a
  // position hashed in this plane, and hashing it wrote the link.
  void Start(const uint8_t* plane, uint32_t size) {
    plane_ = plane;
    hashable_ = size >= HashedBytes ? size - (HashedBytes - 1) : 0;
    next_ = 0;
    for (Cached& c : cache_) c = {UINT32_MAX, 0};
    if (used_ > UINT32_MAX - base_ || size > UINT32_MAX - (base_ + used_)) {
      // Counted out (after about 4 GB of planes): start from scratch.
      std::fill(head_.begin(), head_.end(), UINT32_MAX);
      base_ = 0;
    } else {
      base_ += used_;
    }
    used_ = size;
  }

  // Hashes every position before p that is not hashed yet (the last four
  // positions of the plane never are), then returns the nearest earlier
  // position whose next five bytes hash like those at p, or -1. p must have
  // at least five bytes left.
  // The search at p + 1 usually follows: its hash is computed now and its
  // head fetched towards the cache while this search runs.
  [[gnu::always_inline]] int32_t Head(uint32_t p) {
    InsertUpTo(p);
    const uint32_t h = HashAt(p);
    if (p + 1 < hashable_) {
      const uint32_t next = Hash(plane_ + p + 1);
      cache_[(p + 1) & 1] = {p + 1, next};
      __builtin_prefetch(&head_[next]);
    }
    return Position(head_[h], p);
  }
  // The next older position on the same chain, or -1. Positions further
  // back than Window from the searching position are stale: stop there.
  int32_t Previous(int32_t q) const {
    return Position(chain_[static_cast<uint32_t>(q) & (ChainSize - 1)], static_cast<uint32_t>(q));
  }

  void InsertUpTo(uint32_t p) {
    const uint32_t stop = p < hashable_ ? p : hashable_;
    for (; next_ < stop; ++next_) {
      const uint32_t h = HashAt(next_);
      uint32_t& head = head_[h];
      chain_[next_ & (ChainSize - 1)] = head;
      head = base_ + next_;
    }
  }

  // Length of the repeat at p from `distance` back, up to maxLength bytes.
  uint32_t MatchLength(uint32_t p, uint32_t distance, uint32_t maxLength) const {
    const uint8_t* a = plane_ + p;
    const uint8_t* b = a - distance;
    uint32_t n = 0;
    while (n + 8 <= maxLength) {
      uint64_t x, y;
      std::memcpy(&x, a + n, 8);
      std::memcpy(&y, b + n, 8);
      if (x != y) {
        // The first differing byte is the lowest one in memory order.
        const uint64_t diff = x ^ y;
        const int bit = std::endian::native == std::endian::little ? std::countr_zero(diff)
                                                                   : std::countl_zero(diff);
        return n + static_cast<uint32_t>(bit >> 3);
      }
      n += 8;
    }
    while (n < maxLength && a[n] == b[n]) ++n;
    return n;
  }

 private:
  // The position a head or link holds, when it lies in this plane before
  // `before` (every position hashed earlier does); -1 for one of an earlier
  // plane (below base_, so the difference wraps past any position) or none.
  int32_t Position(uint32_t stored, uint32_t before) const {
    const uint32_t q = stored - base_;
    return q < before ? static_cast<int32_t>(q) : -1;
  }

  // Hash of position p, from the cache when it was computed last.
  uint32_t HashAt(uint32_t p) {
    Cached& c = cache_[p & 1];
    if (c.position != p) c = {p, Hash(plane_ + p)};
    return c.hash;
  }

  static uint32_t Hash(const uint8_t* p) {
    const uint64_t v = Load32(p) | (uint64_t{p[4]} << 32);
    return static_cast<uint32_t>((v * 0x9E3779B97F4A7C15ull) >> (64 - HashBits));
  }

  const uint8_t* plane_ = nullptr;
  uint32_t hashable_ = 0;  // positions below this have five bytes to hash
  uint32_t next_ = 0;      // first position not hashed yet
  // The hashes of the last two positions hashed, by position parity.
  struct Cached {
    uint32_t position;
    uint32_t hash;
  };
  Cached cache_[2] = {{UINT32_MAX, 0}, {UINT32_MAX, 0}};
  uint32_t base_ = 0;  // what position 0 of this plane is stored as
  uint32_t used_ = 0;  // the positions this plane may store
  std::vector<uint32_t> head_;
  std::unique_ptr<uint32_t[]> chain_;  // by position modulo ChainSize
};

}  // namespace kwz
