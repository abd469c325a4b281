// A reader over a BitStream's coded bytes for decoding loops: its state is
// a handful of locals the compiler keeps in registers, where the stream's own
// reader lives in memory (byte stores into a plane may alias it).
//
//   buffer:  bits at bit 0 are the next unread bits of the stream; at least
//            MinBits of them are valid between calls (bits above the valid
//            count are zero or the stream's next bits).
//   refill:  one unaligned 64-bit load at the first byte not yet whole in
//            the buffer, without a branch on the count; the last bytes of
//            the stream go through a checked load that gives zeros past the
//            end.
//
// The reader runs ahead of what it consumes; the position handed back by
// Finish is that of the bits consumed, so the stream continues exactly as if
// its own reader had taken them. Reading past the end yields zero bits;
// overran() tells (what the stream's own reader reports as bad()).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/bit_stream.h"

namespace kwz {

class BitReader {
 public:
  // Bits available to a read between calls; every read takes at most
  // MaxReadBits and refills.
  static constexpr int MinBits = 40;
  static constexpr int MaxReadBits = 16;

  // Takes over reading at the stream's current position.
  explicit BitReader(const BitStream& bs)
      : data_(bs.data()),
        end_(data_ + bs.codedSize()),
        fastEnd_(bs.codedSize() >= 8 ? end_ - 7 : data_) {
    const size_t bit = bs.readBitPosition();
    const size_t byte = bit >> 3;
    at_ = data_ + (byte < bs.codedSize() ? byte : bs.codedSize());
    beyond_ = byte - static_cast<size_t>(at_ - data_);
    Refill();
    Drop(static_cast<int>(bit & 7));
  }

  // Hands the position back to the stream (marking it bad if this reader
  // consumed bits past its end).
  void Finish(BitStream& bs) const { bs.SeekRead(bitPosition()); }

  // Bits consumed from the start of the stream's bytes.
  size_t bitPosition() const {
    return (static_cast<size_t>(at_ - data_) + beyond_) * 8 - static_cast<size_t>(count_);
  }
  // True once a bit was consumed from a 32-bit word that the stream's bytes
  // do not hold whole (the stream's own reader marks such a load bad).
  bool overran() const {
    return bitPosition() > 8 * (static_cast<size_t>(end_ - data_) & ~size_t{3});
  }

  // The next bits at bit 0; at least MinBits of them are valid.
  inline uint64_t bits() const { return buffer_; }

  // A read: look at bits(), then Take(n) with n <= MaxReadBits. The refill
  // comes first and does not depend on n, so it overlaps the lookup that
  // finds n.
  inline void Take(int n) {
    Refill();
    Drop(n);
  }

  // The next n bits (1 <= n <= MaxReadBits).
  inline uint32_t GetBits(int n) {
    const uint32_t v = static_cast<uint32_t>(buffer_) & ((1u << n) - 1);
    Take(n);
    return v;
  }

 private:
  // After a refill count_ is 56..63: bytes are added while they fit whole.
  inline void Refill() {
    const auto step = static_cast<size_t>((63 - count_) >> 3);
    uint64_t v;
    if (at_ < fastEnd_) {
      std::memcpy(&v, at_, 8);
      if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
      at_ += step;
    } else {
      // The last bytes: zeros past the end, and a cursor that stops at the
      // end while beyond_ counts the bytes it would have passed.
      const auto left = static_cast<size_t>(end_ - at_);
      v = LoadTail(at_, left);
      if (step <= left) {
        at_ += step;
      } else {
        at_ = end_;
        beyond_ += step - left;
      }
    }
    buffer_ |= v << count_;
    count_ |= 56;
  }
  // Up to eight bytes at `at` of which `left` exist, little-endian.
  static inline uint64_t LoadTail(const uint8_t* at, size_t left) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8 && i < left; ++i) v |= uint64_t{at[i]} << (8 * i);
    return v;
  }
  inline void Drop(int n) {
    buffer_ >>= n;
    count_ -= n;
  }

  const uint8_t* data_;
  const uint8_t* end_;
  const uint8_t* fastEnd_;  // below this, eight bytes can be loaded at at_
  const uint8_t* at_;       // first byte not yet whole in the buffer
  size_t beyond_ = 0;       // bytes the cursor has passed beyond end_
  uint64_t buffer_ = 0;
  int count_ = 0;           // valid bits in buffer_
};

}  // namespace kwz
