#include "container/file_payload.h"

#include <algorithm>

#include "core/crc32c.h"
#include "platform/page_alloc.h"
#include "platform/positional_io.h"

namespace kwz {

namespace {

// Bytes read at once, and the unit in which passed bytes go back.
constexpr size_t Piece = size_t{1} << 20;

}  // namespace

FilePayload::FilePayload(int fd, const WalkedRecord& record)
    : fd_(fd),
      at_(record.left->at),
      size_(record.view.header.dataSize),
      record_(record),
      crc_(record.left->crcBefore) {
  // Address space only: pages are used as bytes are brought.
  base_ = static_cast<uint8_t*>(PageAlloc(size_));
}

FilePayload::~FilePayload() { PageFree(base_, size_); }

size_t FilePayload::Bring(size_t need, size_t passed) {
  const size_t done = std::min(passed, ready_) / Piece * Piece;
  if (done > given_) {
    DropPages(base_ + given_, done - given_);
    given_ = done;
  }
  if (need > ready_) {
    const size_t to = std::min(size_, (need + Piece - 1) / Piece * Piece);
    const size_t got = ReadAt(fd_, at_ + ready_, base_ + ready_, to - ready_);
    // What the file no longer holds reads as zeros, and the record as damaged.
    if (got != to - ready_) failed_ = true;
    crc_ = Crc32c(crc_, base_ + ready_, got);
    ready_ = to;
  }
  return ready_;
}

bool FilePayload::Intact() {
  Bring(size_, size_);
  if (failed_) return false;
  const std::span<const uint8_t> palette = record_.view.palette;
  return Crc32c(crc_, palette.data(), palette.size()) == record_.left->crc;
}

}  // namespace kwz
