// The coded payload of a record: 32-bit little-endian words, values packed
// least significant bit first, so bit k of the stream is bit k % 8 of byte
// k / 8. A range-coded section may interrupt the word stream (byte mode).
//
//   writer: pendingWord fills from bit 0 up; count = free bits left in it;
//           currentWord = where it will be stored, nextWord = the word after.
//   reader: pendingWord = unread bits of the last loaded word at bit 0;
//           count = how many; nextWord = the next word to load.
//
// Positions are byte offsets into the buffer. Both directions are checked:
// a writer whose output would reach the scratch limit stops advancing and
// reports overflowed(); a reader loads zero words past the end, keeps
// counting them (so the container's final length check fails) and reports
// bad(). Decoders can also mark the stream bad themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/byte_order.h"

namespace kwz {

// Room the coders get beyond the pixel data size; the last 4096 bytes of it
// are the scratch area, never stream data.
inline constexpr size_t CodingSlack = 0x20000;

class BitStream {
 public:
  // Size of the scratch area of code counters kept beside the stream.
  static constexpr size_t ScratchBytes = 4096;
  static constexpr uint8_t ByteModeMarker = 0x97;

  // Starts writing into a buffer of `size` bytes, of which the last
  // ScratchBytes are never used for stream data (and stay zero). The stream
  // part is not cleared: every byte of it is written before it is read.
  void BeginWrite(size_t size);
  // Starts reading the coded bytes `data`.
  void BeginRead(std::vector<uint8_t> data);
  // Forgets what was written and starts again at the buffer start (the
  // filter search measures many trial codings on one buffer).
  void RestartWrite();
  // Stores the pending word; returns the stream length in bytes (a multiple
  // of 4, including the last partly filled word).
  size_t FinishWrite();

  // Parts coded apart (on other threads) and joined in order. A part is
  // begun at the bit phase (bits written modulo 32) of the place where it
  // will be appended, or at any phase when it holds plain bits only; then
  // appending it gives exactly the bytes that coding it here would have.
  void BeginWritePart(size_t size, unsigned phase);
  // Appends a part written by BeginWritePart (FinishWrite not needed).
  // False, with nothing appended, when the part holds a range-coded section
  // but was begun at another phase than this stream's. A part that
  // overflowed, or that would reach the scratch limit here, overflows this
  // stream.
  bool AppendPart(const BitStream& part);
  // Writer: the buffer size given to BeginWrite (a part needs as much).
  size_t writeSize() const { return size_; }

  // Appends the n low bits of v (1 <= n <= 31, v < 2^n).
  inline void PutBits(uint32_t v, int n) {
    if (count_ >= n) {
      pendingWord_ |= v << (32 - count_);
      count_ -= n;
      return;
    }
    StoreWord(currentWord_, pendingWord_ | ((v << (31 - count_)) << 1));
    currentWord_ = nextWord_;
    nextWord_ += 4;
    if (nextWord_ > limit_) Overflow();
    pendingWord_ = v >> count_;
    count_ += 32 - n;
  }

  // The next n bits (1 <= n <= 31).
  inline uint32_t GetBits(int n) {
    const uint32_t mask = (1u << n) - 1;
    const int t = count_ - n;
    if (t >= 0) {
      const uint32_t r = pendingWord_ & mask;
      pendingWord_ >>= n;
      count_ = t;
      return r;
    }
    const uint32_t w = LoadWord(nextWord_);
    nextWord_ += 4;
    const uint32_t r = (pendingWord_ | (w << count_)) & mask;
    pendingWord_ = w >> (n - count_);
    count_ += 32 - n;
    return r;
  }

  // The next n bits (1 <= n <= 31) without consuming them.
  inline uint32_t PeekBits(int n) const {
    const uint32_t mask = (1u << n) - 1;
    if (count_ >= n) return pendingWord_ & mask;
    return (pendingWord_ | (PeekWord(nextWord_) << count_)) & mask;
  }
  inline void SkipBits(int n) { GetBits(n); }
  // Fast path of a peek followed by a skip: when at least n bits are loaded,
  // LoadedBits() holds them at bit 0 and DropLoadedBits(m <= n) consumes m
  // of them without touching the buffer.
  inline bool HasLoadedBits(int n) const { return count_ >= n; }
  inline uint32_t LoadedBits() const { return pendingWord_; }
  inline void DropLoadedBits(int n) {
    pendingWord_ = n < 32 ? pendingWord_ >> n : 0;
    count_ -= n;
  }

  // Hand-over to a byte-oriented range-coded section and back. While in
  // byte mode PutByte/GetByte move the byte cursor.
  void EnterByteMode();
  void LeaveByteMode();
  inline void PutByte(uint8_t b) {
    if (nextWord_ < limit_) {
      buffer_[nextWord_++] = b;
    } else {
      overflowed_ = true;
    }
  }
  inline uint8_t GetByte() {
    if (nextWord_ < size_) return buffer_[nextWord_++];
    bad_ = true;
    ++nextWord_;
    return 0;
  }

  // Writer: the number of stream bits written since the start.
  size_t bitsWritten() const { return nextWord_ * 8 - static_cast<size_t>(count_); }
  // Reader: the byte offset of the next word to load; after a clean decode it
  // equals the coded length.
  size_t readPosition() const { return nextWord_; }
  // Reader: the bits consumed from the start of the buffer, and the state
  // of having consumed exactly `bit` bits (outside byte mode); a BitReader
  // takes over and hands back the position through these.
  size_t readBitPosition() const { return nextWord_ * 8 - static_cast<size_t>(count_); }
  void SeekRead(size_t bit);
  size_t codedSize() const { return size_; }
  // True once a reader ran past the end or a decoder found bad data.
  bool bad() const { return bad_; }
  void MarkBad() { bad_ = true; }
  // True once a writer's output would have reached the scratch area.
  bool overflowed() const { return overflowed_; }

  // The written bytes (valid after FinishWrite).
  const uint8_t* data() const { return buffer_; }
  // The scratch counters: the filters count their codes in the first 256.
  uint32_t* scratch() { return scratch_; }

 private:
  inline void StoreWord(size_t at, uint32_t w) { Store32(&buffer_[at], w); }
  inline uint32_t PeekWord(size_t at) const {
    if (at + 4 <= size_) return Load32(&buffer_[at]);
    uint32_t w = 0;
    for (size_t i = 0; at + i < size_ && i < 4; ++i) w |= uint32_t{buffer_[at + i]} << (8 * i);
    return w;
  }
  inline uint32_t LoadWord(size_t at) {
    if (at + 4 <= size_) return Load32(&buffer_[at]);
    bad_ = true;
    return PeekWord(at);
  }
  void Overflow();
  // Writer: the word at byte offset at, the pending one included.
  uint32_t WrittenWord(size_t at) const;

  int count_ = 0;
  uint32_t pendingWord_ = 0;
  size_t currentWord_ = 0;
  size_t nextWord_ = 0;
  size_t size_ = 0;   // reader: coded bytes; writer: buffer size
  size_t limit_ = 0;  // writer: first byte of the scratch area
  bool writing_ = false;
  bool byteModeUsed_ = false;  // writer: a range-coded section was written
  unsigned startPhase_ = 0;    // writer: bits the stream was begun behind
  bool bad_ = false;
  bool overflowed_ = false;
  uint8_t* buffer_ = nullptr;          // readBuffer_ or writeBuffer_
  std::vector<uint8_t> readBuffer_;    // the coded bytes being read
  std::unique_ptr<uint8_t[]> writeBuffer_;
  size_t writeCapacity_ = 0;
  uint32_t scratch_[ScratchBytes / 4] = {};
};

}  // namespace kwz
