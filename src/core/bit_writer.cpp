#include "core/bit_writer.h"

#include <algorithm>
#include <cstring>

namespace kwz {

void BitWriter::BeginWrite(size_t limit) {
  // Room for at least two words.
  limit = std::max<size_t>(limit, 8);
  // A word more than the limit: a pending word that begins at the limit
  // (after a range-coded section ending there) is still stored whole, though
  // none of it belongs to the stream. Allocated without clearing: large
  // buffers then cost pages only as far as the stream reaches.
  const size_t capacity = limit + 4;
  if (capacity > capacity_) {
    buffer_.reset(new uint8_t[capacity]);
    capacity_ = capacity;
  }
  limit_ = limit;
  byteModeUsed_ = false;
  startPhase_ = 0;
  RestartWrite();
}

void BitWriter::RestartWrite() {
  count_ = 0;
  pendingWord_ = 0;
  currentWord_ = 0;
  nextWord_ = 0;
  overflowed_ = false;
}

size_t BitWriter::FinishWrite() {
  StoreWord(currentWord_, pendingWord_);
  return nextWord_;
}

void BitWriter::BeginWritePart(size_t limit, unsigned phase) {
  BeginWrite(limit);
  phase %= 32;
  if (phase == 0) return;
  // As if `phase` bits were written: the pending word has them below its
  // free bits, which is all the writer's next steps look at.
  startPhase_ = phase;
  count_ = static_cast<int>(32 - phase);
  nextWord_ = 4;
}

uint32_t BitWriter::WrittenWord(size_t at) const {
  return at < currentWord_ ? Load32(&buffer_[at]) : pendingWord_;
}

bool BitWriter::AppendPart(const BitWriter& part) {
  if (part.overflowed_) {
    Overflow();
    return true;
  }
  const unsigned phase = static_cast<unsigned>(bitsWritten() % 32);
  if (phase == part.startPhase_) {
    // Same phase: the part's words are this stream's words from here on,
    // its first word sharing the pending one.
    if (phase == 0 && nextWord_ != currentWord_) {
      StoreWord(currentWord_, pendingWord_);  // a full pending word
      currentWord_ = nextWord_;
      pendingWord_ = 0;
    }
    const size_t base = currentWord_;
    if (base + part.nextWord_ > limit_) {
      Overflow();
      return true;
    }
    const size_t stored = part.currentWord_;
    std::memcpy(buffer_.get() + base, part.buffer_.get(), stored);
    if (stored > 0) {
      StoreWord(base, Load32(&buffer_[base]) | pendingWord_);
      pendingWord_ = part.pendingWord_;
    } else {
      pendingWord_ |= part.pendingWord_;
    }
    currentWord_ = base + part.currentWord_;
    nextWord_ = base + part.nextWord_;
    count_ = part.count_;
    return true;
  }
  // Another phase: only plain bits can be shifted into place.
  if (part.byteModeUsed_) return false;
  const size_t end = part.bitsWritten();
  constexpr int Chunk = 24;
  for (size_t bit = part.startPhase_; bit < end;) {
    const size_t at = bit / 32 * 4;
    const uint64_t pair = part.WrittenWord(at) | (at + 4 < part.nextWord_
                                                 ? uint64_t{part.WrittenWord(at + 4)} << 32
                                                 : 0);
    const int n = static_cast<int>(std::min<size_t>(Chunk, end - bit));
    PutBits(static_cast<uint32_t>(pair >> (bit % 32)) & ((1u << n) - 1), n);
    bit += static_cast<size_t>(n);
    if (overflowed_) break;
  }
  return true;
}

void BitWriter::Overflow() {
  // Keep writing into the last word before the limit: the output is lost,
  // and the caller stores the image instead.
  overflowed_ = true;
  nextWord_ = limit_;
  currentWord_ = limit_ - 4;
}

void BitWriter::EnterByteMode() {
  StoreWord(currentWord_, pendingWord_);
  byteModeUsed_ = true;
  // Step back over the whole free bytes of the pending word: the section
  // starts right after the last byte holding stream bits.
  if (nextWord_ != currentWord_) nextWord_ -= static_cast<size_t>(count_ / 8);
}

void BitWriter::LeaveByteMode() {
  // Pad with zeros so that the closing marker ends on a word boundary.
  while (nextWord_ % 4 != 3 && !overflowed_) PutByte(0);
  PutByte(ByteModeMarker);
  if (overflowed_) Overflow();
  currentWord_ = nextWord_;
  count_ = 0;
  pendingWord_ = 0;
}

}  // namespace kwz
