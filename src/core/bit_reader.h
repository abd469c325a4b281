// Reads the coded payload of a record (layout in bit_stream.h). The reader
// is a small value over bytes someone else keeps: a decoding loop copies it
// into a local, where its state stays in registers (byte stores into a plane
// may alias anything in memory), and copies it back when done.
//
//   buffer:  bits at bit 0 are the next unread bits of the stream; at least
//            MinBits of them are valid between calls (bits above the valid
//            count are zero or the stream's next bits).
//   refill:  one unaligned 64-bit load at the first byte not yet whole in
//            the buffer, without a branch on the count; the last bytes of
//            the stream go through a checked load that gives zeros past the
//            end. With a supply, reaching the end of the bytes at hand first
//            asks it for more (out of line, so the loop keeps its registers).
//
// Positions are those of the word stream: readPosition() is the byte after
// the last 32-bit word a word-at-a-time reader would have loaded, so after a
// clean decode it equals the coded length. Reading past the end yields zero
// bits and makes the reader bad(), as do a byte-mode section that runs past
// the end or lacks its closing marker, and a decoder's MarkBad().
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/bit_stream.h"

namespace kwz {

// Brings the bytes of a stream into the address range a BitReader reads,
// front to back, and may give back the memory of bytes the reader has
// passed. Readers over one supply read forward only: a copy of a reader
// taken back (a decoding loop's local) must not be behind another copy that
// read on.
class ByteSupply {
 public:
  // Makes the stream's bytes before `need` readable (zeros where they cannot
  // be had: the supply then reports the fault itself), and may give back
  // those before `passed`. Returns where the readable bytes end: need or
  // more, at most the stream's size.
  virtual size_t Bring(size_t need, size_t passed) = 0;

 protected:
  ~ByteSupply() = default;
};

class BitReader {
 public:
  // Bits available to a read between calls; every read through bits() and
  // Take() takes at most MaxReadBits and refills.
  static constexpr int MinBits = 40;
  static constexpr int MaxReadBits = 16;

  // Reads the `size` bytes at data, which must outlive the reader.
  BitReader(const uint8_t* data, size_t size);
  explicit BitReader(const std::vector<uint8_t>& bytes) : BitReader(bytes.data(), bytes.size()) {}
  // The bytes must outlive the reader: not a temporary.
  explicit BitReader(std::vector<uint8_t>&&) = delete;
  // Reads the `size` bytes at data that the supply brings there as they are
  // reached (data spans the whole stream; only what was brought is read).
  BitReader(const uint8_t* data, size_t size, ByteSupply& supply);

  // The next bits at bit 0; at least MinBits of them are valid.
  inline uint64_t bits() const { return buffer_; }

  // A read: look at bits(), then Take(n) with n <= MaxReadBits. The refill
  // comes first and does not depend on n, so it overlaps the lookup that
  // finds n.
  inline void Take(int n) {
    Refill();
    Drop(n);
  }

  // The next n bits (1 <= n <= 31).
  inline uint32_t GetBits(int n) {
    if (n > MaxReadBits) {
      const uint32_t low = GetBits(MaxReadBits);
      return low | GetBits(n - MaxReadBits) << MaxReadBits;
    }
    const uint32_t v = static_cast<uint32_t>(buffer_) & ((1u << n) - 1);
    Take(n);
    return v;
  }

  // True once a bit was consumed from a 32-bit word of the word stream that
  // the bytes do not hold whole.
  bool overran() const { return wordPosition() > codedSize(); }
  // True once the stream was found bad: read past its end, a byte-mode
  // section without its end, or marked by a decoder.
  bool bad() const { return bad_ || overran(); }
  void MarkBad() { bad_ = true; }

  // The byte after the last word loaded (in byte mode: the byte cursor).
  size_t readPosition() const { return byteMode_ ? cursor_ : wordPosition(); }
  size_t codedSize() const { return static_cast<size_t>(end_ - data_); }

  // Hand-over to a byte-oriented range-coded section and back. The section
  // starts at the first byte not yet touched by the bits consumed; after
  // it the word stream restarts empty behind the closing marker.
  void EnterByteMode();
  void LeaveByteMode();
  inline uint8_t GetByte() {
    if (cursor_ < static_cast<size_t>(ready_ - data_)) return data_[cursor_++];
    return ByteBeyondReady();
  }

 private:
  // Bits consumed from the start of the bytes.
  size_t bitPosition() const {
    return (static_cast<size_t>(at_ - data_) + beyond_) * 8 - static_cast<size_t>(count_);
  }
  // The byte after the last word of the word stream the bits consumed reach.
  size_t wordPosition() const { return start_ + (bitPosition() - 8 * start_ + 31) / 32 * 4; }
  // Restarts the word stream at byte offset `at` (possibly past the end).
  void RestartAt(size_t at);
  // Has the supply bring the bytes from `from` on (where the buffer or the
  // byte-mode cursor stands); returns where the bytes at hand end. Takes no
  // reader, so that a decoding loop's copy stays in registers.
  [[gnu::cold]] static const uint8_t* Bring(ByteSupply* supply, const uint8_t* data,
                                            const uint8_t* end, const uint8_t* from);
  // Below this, eight bytes can be loaded.
  static const uint8_t* FastEndOf(const uint8_t* data, const uint8_t* ready) {
    return ready - data >= 8 ? ready - 7 : data;
  }
  // GetByte past the bytes at hand: more from the supply, or past the end.
  [[gnu::cold]] uint8_t ByteBeyondReady();

  // After a refill count_ is 56..63: bytes are added while they fit whole.
  inline void Refill() {
    const auto step = static_cast<size_t>((63 - count_) >> 3);
    uint64_t v;
    if (at_ < fastEnd_) {
      std::memcpy(&v, at_, 8);
      if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
      at_ += step;
    } else {
      if (ready_ != end_) {
        // A supply brings the next eight bytes at least (or up to the end),
        // which the checked load below then reads.
        ready_ = Bring(supply_, data_, end_, at_);
        fastEnd_ = FastEndOf(data_, ready_);
      }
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
  const uint8_t* ready_;    // the bytes before this are in memory (end_ but with a supply)
  const uint8_t* fastEnd_;  // below this, eight bytes can be loaded at at_
  const uint8_t* at_;       // first byte not yet whole in the buffer
  size_t beyond_ = 0;       // bytes the cursor has passed beyond end_
  uint64_t buffer_ = 0;
  int count_ = 0;           // valid bits in buffer_
  bool byteMode_ = false;
  bool bad_ = false;
  size_t start_ = 0;        // byte where the word stream (re)started
  size_t cursor_ = 0;       // byte mode: the next byte
  ByteSupply* supply_ = nullptr;
};

}  // namespace kwz
