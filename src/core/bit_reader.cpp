#include "core/bit_reader.h"

namespace kwz {

// Out of line: the compiler, seeing a small buffer, would otherwise warn
// about the eight-byte load of a refill that the tail load stands in for.
BitReader::BitReader(const uint8_t* data, size_t size)
    : data_(data), end_(data + size), fastEnd_(size >= 8 ? end_ - 7 : data), at_(data) {
  Refill();
}

void BitReader::EnterByteMode() {
  // A word loaded past the end stays a fault after the word stream is left.
  if (overran()) bad_ = true;
  // The whole bytes holding consumed bits are passed; the unread rest of
  // the last word loaded is not.
  cursor_ = (bitPosition() + 7) / 8;
  byteMode_ = true;
}

void BitReader::LeaveByteMode() {
  // Past the padding and the closing marker.
  for (;;) {
    if (cursor_ >= codedSize()) {
      bad_ = true;
      cursor_ = codedSize() + 4;  // can never pass a final length check
      break;
    }
    if (data_[cursor_++] == ByteModeMarker) break;
  }
  byteMode_ = false;
  RestartAt(cursor_);
}

void BitReader::RestartAt(size_t at) {
  const size_t size = codedSize();
  at_ = data_ + (at < size ? at : size);
  beyond_ = at - static_cast<size_t>(at_ - data_);
  start_ = at;
  buffer_ = 0;
  count_ = 0;
  Refill();
}

}  // namespace kwz
