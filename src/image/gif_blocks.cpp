/*
 * Walks GIF sub-block chains in a file held in memory: SkipSubBlocks jumps over a whole chain, and
 * SubBlockReader gives its bytes one at a time, trimming a sub-block the file cuts short.
 */
#include "image/gif_blocks.h"

namespace kwz {

bool SkipSubBlocks(const uint8_t* data, size_t size, size_t& pos) {
  for (;;) {
    if (pos >= size) return false;
    const size_t n = data[pos++];
    if (n == 0) return true;
    // Here pos is at most size, so size - pos cannot wrap.
    if (size - pos < n) {
      pos = size;
      return false;
    }
    pos += n;
  }
}

bool SubBlockReader::Next(uint8_t& byte) {
  if (left_ == 0) {
    if (ended_ || pos_ >= size_) {
      ended_ = true;
      return false;
    }
    left_ = data_[pos_++];
    if (left_ == 0) {
      ended_ = true;
      return false;
    }
    // A size byte that claims more than the file holds is cut to the bytes that remain.
    if (left_ > size_ - pos_) left_ = size_ - pos_;
    if (left_ == 0) {
      ended_ = true;
      return false;
    }
  }
  --left_;
  byte = data_[pos_++];
  return true;
}

void SubBlockReader::SkipRest() {
  if (ended_) return;
  pos_ += left_;
  left_ = 0;
  ended_ = true;
  SkipSubBlocks(data_, size_, pos_);
}

}  // namespace kwz
