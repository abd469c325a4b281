// Walking the records of a .kwz stream: each image record in turn, skippable
// records read over. A record damaged inside whose lengths still lead to the
// end of the stream or to another record is passed over (the walk goes on
// behind it); bytes that cannot be framed end the walk. The stream is a span
// of bytes in memory or an open file read by position.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "container/record_format.h"

namespace kwz {

enum class WalkStep {
  Record,   // an image record: record() describes it
  End,      // no record left
  Damaged,  // an image record damaged inside but framed: the walk goes on behind it
  Bad,      // bytes that cannot be framed: the walk is over
};

// What the checksum record after an image record said.
enum class ChecksumStatus {
  NotRead,    // the record was skipped
  Holds,      // its checksum record follows and agrees
  Disagrees,  // its checksum record follows and disagrees (the step was Damaged)
  Absent,     // none follows: written without checksums, or another record follows
  CutShort,   // none follows: the stream ends there, though its records carry checksums
};

// One image record a walk met.
struct WalkedRecord {
  uint64_t offset = 0;     // where its magic starts in the stream
  uint64_t size = 0;       // its bytes, magic through palette (the checksum record not counted)
  uint32_t blockSize = 0;  // the attached block's length, with HasAttachedBlock
  int maxError = 0;        // the error bound its coded payload states (0: lossless or none)
  ChecksumStatus checksum = ChecksumStatus::NotRead;
  // The header and the block's tag always; the block, payload and palette
  // bytes after Read only, valid until the walk moves on.
  RecordView view;
};

class RecordWalk {
 public:
  // A whole stream in memory; the bytes must outlive the walk.
  explicit RecordWalk(std::span<const uint8_t> stream);
  // An open file, not owned. It may grow while it is walked (other runs
  // append to it): each step looks at its size anew.
  explicit RecordWalk(int fd);

  // The next image record's head; its payload and palette are passed over
  // unread and unchecked.
  WalkStep Skip();
  // The next image record whole: its header is checked as a decoder needs
  // it, its bytes are read, and the checksum record after it is read and
  // compared (before anything is decoded).
  WalkStep Read();
  // After a Read whose record then did not decode: Damaged when the walk can
  // go on behind the record (and its checksum record), else Bad.
  WalkStep Reject();
  // The attached block of the record met last, or nothing when it cannot be
  // read; valid until the walk moves on.
  std::optional<std::span<const uint8_t>> Block();

  const WalkedRecord& record() const { return record_; }
  // Image records met, damaged ones included.
  int32_t images() const { return images_; }
  // Skippable records met that are not checksum records.
  int32_t otherBlocks() const { return otherBlocks_; }
  // Where the next step starts.
  uint64_t position() const { return position_; }
  // Goes on from a record boundary (the end of a record just appended).
  void MoveTo(uint64_t at) { position_ = at; }

 private:
  // The stream's size now.
  uint64_t StreamSize() const;
  // Up to n bytes at `at` (fewer at the end of the stream); valid until the
  // next fetch.
  std::span<const uint8_t> FetchUpTo(uint64_t at, uint64_t n);
  // True when a record's magic starts at `at`.
  bool RecordStartsAt(uint64_t at) const;
  // Finds the next image record and reads its head; Record when found.
  WalkStep FindHead();
  // Moves over skippable records; Record when an image record starts at
  // position_, with its first bytes in head.
  WalkStep PassSkippable(std::span<const uint8_t>& head);
  // Reads the head of the image record at position_: header, block head, extent.
  WalkStep TakeHead(std::span<const uint8_t> head);
  // Points the view at the parts of the record's bytes.
  void TakeParts(std::span<const uint8_t> bytes);
  // Compares the checksum record in the bytes after the record, if they are one.
  void TakeChecksum(std::span<const uint8_t> trailer);
  // The record ending at `end` is damaged: framed or not.
  WalkStep DamagedAt(uint64_t end);
  WalkStep Over();

  std::span<const uint8_t> stream_;  // in memory
  int fd_ = -1;                      // or a file, read into buffer_
  std::unique_ptr<uint8_t[]> buffer_;
  size_t capacity_ = 0;
  WalkedRecord record_;
  uint64_t position_ = 0;
  uint64_t end_ = 0;        // where the record met last ends (its checksum record included once read)
  uint64_t size_ = 0;       // the stream's size as the current step found it
  int32_t images_ = 0;
  int32_t otherBlocks_ = 0;
  bool checksummed_ = false;  // a checksum record was met
  bool over_ = false;
  bool whole_ = false;        // the record met last was read whole
};

}  // namespace kwz
