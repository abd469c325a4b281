// Data sub-blocks of GIF files: a size byte, then that many bytes, repeated
// until a size byte of 0 ends the chain. The file is held in memory; every
// read is checked against its end.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kwz {

// Moves pos past a chain of sub-blocks and its terminator. False when the
// file ends first (pos is then at the end).
bool SkipSubBlocks(const uint8_t* data, size_t size, size_t& pos);

// The bytes of a sub-block chain as one stream.
class SubBlockReader {
 public:
  SubBlockReader(const uint8_t* data, size_t size, size_t pos) : data_(data), size_(size), pos_(pos) {}

  // The next byte of the chain; false at the terminator or the end of the
  // file (a sub-block cut short by the end of the file gives what it holds).
  bool Next(uint8_t& byte);
  // Skips what is left of the chain through its terminator.
  void SkipRest();
  // Position in the file after the bytes taken so far.
  size_t pos() const { return pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_;
  size_t left_ = 0;     // bytes left in the current sub-block
  bool ended_ = false;  // the terminator or the end of the file was met
};

}  // namespace kwz
