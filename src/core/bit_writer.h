// Writes the coded payload of a record (layout in bit_stream.h).
//
//   pendingWord fills from bit 0 up; count = free bits left in it;
//   currentWord = where it will be stored, nextWord = the word after.
//
// Positions are byte offsets into the buffer. No stream data is written at
// or beyond the write limit: a writer whose output would reach it stops
// advancing and reports overflowed() (the caller then stores the image).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/bit_stream.h"
#include "platform/byte_order.h"

namespace kwz {

class BitWriter {
 public:
  // Starts writing into a buffer whose stream may take up to `limit` bytes
  // (at least 8). The buffer is not cleared: every byte of the stream is
  // written before it is read.
  void BeginWrite(size_t limit);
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
  void BeginWritePart(size_t limit, unsigned phase);
  // Appends a part written by BeginWritePart (FinishWrite not needed).
  // False, with nothing appended, when the part holds a range-coded section
  // but was begun at another phase than this stream's. A part that
  // overflowed, or that would reach the write limit here, overflows this
  // stream.
  bool AppendPart(const BitWriter& part);
  // The write limit given to BeginWrite (a part needs as much).
  size_t limit() const { return limit_; }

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

  // Hand-over to a byte-oriented range-coded section and back. While in
  // byte mode PutByte moves the byte cursor.
  void EnterByteMode();
  void LeaveByteMode();
  inline void PutByte(uint8_t b) {
    if (nextWord_ < limit_) {
      buffer_[nextWord_++] = b;
    } else {
      overflowed_ = true;
    }
  }

  // The number of stream bits written since the start.
  size_t bitsWritten() const { return nextWord_ * 8 - static_cast<size_t>(count_); }
  // True once the output would have reached the write limit.
  bool overflowed() const { return overflowed_; }
  // The written bytes (valid after FinishWrite).
  const uint8_t* data() const { return buffer_.get(); }

 private:
  inline void StoreWord(size_t at, uint32_t w) { Store32(&buffer_[at], w); }
  void Overflow();
  // The word at byte offset at, the pending one included.
  uint32_t WrittenWord(size_t at) const;

  int count_ = 0;
  uint32_t pendingWord_ = 0;
  size_t currentWord_ = 0;
  size_t nextWord_ = 0;
  size_t limit_ = 0;
  bool byteModeUsed_ = false;  // a range-coded section was written
  unsigned startPhase_ = 0;    // bits the stream was begun behind
  bool overflowed_ = false;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t capacity_ = 0;
};

}  // namespace kwz
