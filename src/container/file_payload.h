// The payload of a record left in its file (RecordWalk::Read with a limit):
// read into memory piece by piece as the decoder reaches it, the pieces it
// has passed given back, so that a large coded stream is never held whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "container/record_walk.h"
#include "core/bit_reader.h"

namespace kwz {

class FilePayload final : public ByteSupply {
 public:
  // The payload of the record the walk met last, in the open file fd.
  FilePayload(int fd, const WalkedRecord& record);
  ~FilePayload();
  FilePayload(const FilePayload&) = delete;
  FilePayload& operator=(const FilePayload&) = delete;

  // The address range the payload is brought into (only what was brought
  // holds its bytes).
  std::span<const uint8_t> bytes() const { return {base_, size_}; }

  size_t Bring(size_t need, size_t passed) override;

  // Reads what the decoder left and tells whether every byte could be read
  // and the bytes read now still give the checksum the walk computed (the
  // file may have changed since).
  bool Intact();

 private:
  int fd_;
  uint64_t at_;  // where the payload starts in the file
  uint8_t* base_ = nullptr;
  size_t size_;
  size_t ready_ = 0;  // bytes brought
  size_t given_ = 0;  // bytes whose pages went back
  const WalkedRecord& record_;
  uint32_t crc_;      // of the record's bytes up to ready_
  bool failed_ = false;
};

}  // namespace kwz
