// Hash chains over the plane for the fast encoder: every position is hashed
// on its next five bytes; a chain links earlier positions with the same hash
// within the copy window of 16383 bytes, nearest first.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/byte_order.h"

namespace kwz {

class MatchFinder {
 public:
  static constexpr int HashBits = 15;
  static constexpr uint32_t ChainSize = 1u << 14;
  static constexpr uint32_t Window = ChainSize - 1;
  static constexpr uint32_t HashedBytes = 5;

  MatchFinder(const uint8_t* plane, uint32_t size)
      : plane_(plane), size_(size), head_(1u << HashBits, -1), chain_(ChainSize, -1) {}

  // Hashes every position before p that is not hashed yet (positions are
  // hashed in order; the last four positions of the plane never are).
  void InsertUpTo(uint32_t p) {
    const uint32_t hashable = size_ >= HashedBytes ? size_ - (HashedBytes - 1) : 0;
    const uint32_t stop = p < hashable ? p : hashable;
    for (; next_ < stop; ++next_) {
      int32_t& head = head_[Hash(plane_ + next_)];
      chain_[next_ & (ChainSize - 1)] = head;
      head = static_cast<int32_t>(next_);
    }
  }

  // Calls visit(distance) for the hashed positions before p whose next five
  // bytes hash like those at p, nearest first, within the window; stops
  // after maxSteps positions or when visit returns false. p must have at
  // least five bytes left and every position before it must be hashed.
  template <class Visit>
  void Walk(uint32_t p, int maxSteps, Visit&& visit) const {
    int32_t q = head_[Hash(plane_ + p)];
    for (int step = 0; q >= 0 && step < maxSteps; ++step) {
      const uint32_t distance = p - static_cast<uint32_t>(q);
      if (distance > Window) return;
      if (!visit(distance)) return;
      q = chain_[static_cast<uint32_t>(q) & (ChainSize - 1)];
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
  static uint32_t Hash(const uint8_t* p) {
    const uint64_t v = Load32(p) | (uint64_t{p[4]} << 32);
    return static_cast<uint32_t>((v * 0x9E3779B97F4A7C15ull) >> (64 - HashBits));
  }

  const uint8_t* plane_;
  uint32_t size_;
  uint32_t next_ = 0;
  std::vector<int32_t> head_;
  std::vector<int32_t> chain_;
};

}  // namespace kwz
