#include "core/bit_reader.h"

namespace kwz {

// Out of line: the compiler, seeing a small buffer, would otherwise warn
// about the eight-byte load of a refill that the tail load stands in for.
BitReader::BitReader(const uint8_t* data, size_t size)
    : data_(data), end_(data + size), ready_(end_), fastEnd_(FastEndOf(data, end_)), at_(data) {
  Refill();
}

BitReader::BitReader(const uint8_t* data, size_t size, ByteSupply& supply)
    : data_(data), end_(data + size), ready_(data), fastEnd_(data), at_(data), supply_(&supply) {
  Refill();
}

const uint8_t* BitReader::Bring(ByteSupply* supply, const uint8_t* data, const uint8_t* end,
                                const uint8_t* from) {
  // Bytes a little behind the position may still be read (the unread whole
  // bytes of the buffer, where a byte-mode section starts).
  constexpr ptrdiff_t Behind = 64;
  const ptrdiff_t at = from - data;
  const ptrdiff_t need = end - from > 8 ? at + 8 : end - data;
  const ptrdiff_t passed = at > Behind ? at - Behind : 0;
  return data + supply->Bring(static_cast<size_t>(need), static_cast<size_t>(passed));
}

uint8_t BitReader::ByteBeyondReady() {
  if (ready_ != end_ && cursor_ < codedSize()) {
    ready_ = Bring(supply_, data_, end_, data_ + cursor_);
    fastEnd_ = FastEndOf(data_, ready_);
    return data_[cursor_++];
  }
  bad_ = true;
  ++cursor_;
  return 0;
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
    if (GetByte() == ByteModeMarker) break;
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
