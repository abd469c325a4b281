#include "core/bit_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kwz {

void BitStream::BeginWrite(size_t size) {
  // Room for at least two words of stream data before the scratch area.
  size = std::max(size, ScratchBytes + 8);
  // Allocated without clearing: large buffers then cost pages only as far
  // as the stream reaches.
  if (size > writeCapacity_) {
    writeBuffer_.reset(new uint8_t[size]);
    writeCapacity_ = size;
  }
  buffer_ = writeBuffer_.get();
  std::memset(buffer_ + size - ScratchBytes, 0, ScratchBytes);
  size_ = size;
  limit_ = size - ScratchBytes;
  writing_ = true;
  overflowed_ = false;
  bad_ = false;
  byteModeUsed_ = false;
  startPhase_ = 0;
  std::memset(scratch_, 0, sizeof scratch_);
  RestartWrite();
}

void BitStream::RestartWrite() {
  count_ = 0;
  pendingWord_ = 0;
  currentWord_ = 0;
  nextWord_ = 0;
  overflowed_ = false;
}

size_t BitStream::FinishWrite() {
  StoreWord(currentWord_, pendingWord_);
  return nextWord_;
}

void BitStream::BeginWritePart(size_t size, unsigned phase) {
  BeginWrite(size);
  phase %= 32;
  if (phase == 0) return;
  // As if `phase` bits were written: the pending word has them below its
  // free bits, which is all the writer's next steps look at.
  startPhase_ = phase;
  count_ = static_cast<int>(32 - phase);
  nextWord_ = 4;
}

uint32_t BitStream::WrittenWord(size_t at) const {
  return at < currentWord_ ? Load32(&buffer_[at]) : pendingWord_;
}

bool BitStream::AppendPart(const BitStream& part) {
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
    std::memcpy(buffer_ + base, part.buffer_, stored);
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

void BitStream::BeginRead(std::vector<uint8_t> data) {
  readBuffer_ = std::move(data);
  buffer_ = readBuffer_.data();
  size_ = readBuffer_.size();
  limit_ = 0;
  writing_ = false;
  count_ = 0;
  pendingWord_ = 0;
  currentWord_ = 0;
  nextWord_ = 0;
  bad_ = false;
  overflowed_ = false;
}

void BitStream::SeekRead(size_t bit) {
  // The words GetBits would have loaded to consume `bit` bits: a load
  // happens only when a read needs a bit of the next word.
  nextWord_ = (bit + 31) / 32 * 4;
  count_ = static_cast<int>(nextWord_ * 8 - bit);
  pendingWord_ = count_ == 0 ? 0 : PeekWord(nextWord_ - 4) >> (32 - count_);
  if (nextWord_ > size_) bad_ = true;
}

void BitStream::Overflow() {
  // Keep writing into the last word before the limit: the output is lost,
  // and the caller stores the image instead.
  overflowed_ = true;
  nextWord_ = limit_;
  currentWord_ = limit_ - 4;
}

void BitStream::EnterByteMode() {
  if (writing_) {
    StoreWord(currentWord_, pendingWord_);
    byteModeUsed_ = true;
  }
  // Step back over the whole bytes of the last word that hold no stream bits
  // (writer: free bytes; reader: unread bytes).
  if (nextWord_ != currentWord_) nextWord_ -= static_cast<size_t>(count_ / 8);
}

void BitStream::LeaveByteMode() {
  if (writing_) {
    // Pad with zeros so that the closing marker ends on a word boundary.
    while (nextWord_ % 4 != 3 && !overflowed_) PutByte(0);
    PutByte(ByteModeMarker);
    if (overflowed_) {
      Overflow();
    }
  } else {
    while (true) {
      if (nextWord_ >= size_) {
        bad_ = true;
        nextWord_ = size_ + 4;  // can never pass the final length check
        break;
      }
      if (buffer_[nextWord_++] == ByteModeMarker) break;
    }
  }
  currentWord_ = nextWord_;
  count_ = 0;
  pendingWord_ = 0;
}

}  // namespace kwz
