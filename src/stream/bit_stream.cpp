#include "stream/bit_stream.h"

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
  if (writing_) StoreWord(currentWord_, pendingWord_);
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
