// Walking the records of a .kwz stream: each image record in turn, skippable
// records read over. The stream is a span of bytes in memory or an open file
// read by position.
//
// A stream that holds checksum records is read strictly: an image record
// counts only when its own checksum record follows it and agrees, and where
// the framing is lost the walk goes on at the next image record that its
// checksum record (of the long form, which states the record's length)
// vouches for. Such a stream must end with an end record that agrees, or
// with records of programs that write none after the last one (cutShort()).
// In a stream without checksum records a record damaged inside whose
// lengths still lead to the end of the stream or to another record is passed
// over; bytes that cannot be framed end the walk.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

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
  Absent,     // none follows (in a stream without checksums: written without them)
  CutShort,   // none follows: the stream ends there, though its records carry checksums
};

// Where the bytes after the last whole record of a stream are torn: the
// record there runs past the stream's end (or, in a stream with checksums,
// its checksum record does).
struct TornTail {
  uint64_t at = 0;        // where the torn record starts
  bool image = false;     // it is an image record (counted by images())
};

// A payload that Read left in the file (see RecordWalk::Read).
struct LeftPayload {
  uint64_t at = 0;         // where it starts in the file
  uint32_t crcBefore = 0;  // the checksum of the record's bytes before the payload
  uint32_t crc = 0;        // and of all its bytes, as Read found them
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
  // After a Read that left the payload in the file: where it is (the view's
  // payload is then empty, and so is its block, which Block() reads).
  std::optional<LeftPayload> left;
};

class RecordWalk {
 public:
  // A whole stream in memory; the bytes must outlive the walk.
  explicit RecordWalk(std::span<const uint8_t> stream);
  // An open file, not owned. It may grow while it is walked (other runs
  // append to it): each step looks at its size anew.
  explicit RecordWalk(int fd);

  // The next image record's head; its payload and palette are passed over
  // unread and unchecked. In a stream with checksums the checksum record
  // must follow (unchecked); Damaged when something else does, Bad with
  // torn() set when it is cut short.
  WalkStep Skip();
  // The next image record whole: its header is checked as a decoder needs
  // it, its bytes are read, and the checksum record after it is read and
  // compared (before anything is decoded). In a file, a payload of
  // `leaveFrom` bytes or more is not held: the checksum is computed reading
  // the record in pieces, and record().left tells where the payload lies.
  WalkStep Read(uint64_t leaveFrom = UINT64_MAX);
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
  // True when the stream holds checksum or end records (and is read strictly).
  bool checksummed();
  // After End: true when a stream with checksums lacks its end record or
  // the last one disagrees with what precedes it.
  bool cutShort() const { return cutShort_; }
  // After Bad: the torn record at the stream's end, if that was the cause.
  const std::optional<TornTail>& torn() const { return torn_; }
  // The last end record met, when nothing follows it.
  std::optional<uint64_t> finalEndRecord() const;
  // Since the last end record met (or the start): image records met, and
  // the bytes of those framed by their checksum records, with them.
  EndFields sinceEnd() const {
    return {static_cast<uint32_t>(segmentImages_), segmentBytes_};
  }

 private:
  // The stream's size now.
  uint64_t StreamSize() const;
  // Up to n bytes at `at` (fewer at the end of the stream); valid until the
  // next fetch.
  std::span<const uint8_t> FetchUpTo(uint64_t at, uint64_t n);
  // The n bytes at `at` (within the stream) for a scan, read into `piece`
  // rather than the fetch buffer, so that fetches during the scan leave them.
  std::span<const uint8_t> PieceAt(uint64_t at, uint64_t n, std::vector<uint8_t>& piece) const;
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
  // True when the record met, though not followed by a checksum record,
  // lies before the stream's first checksum or end record and an image
  // record follows it: it was written before checksum records were (a
  // later append added them).
  bool Unchecked() const;
  // Takes the checksum record framing the record met: its extent grows.
  void TakeFraming(const ChecksumFields& fields);
  // Compares the checksum record in the bytes after the record, if they are
  // one, with the record's checksum (computed from the view when not given).
  void TakeChecksum(std::span<const uint8_t> trailer, std::optional<uint32_t> crc);
  // Read of a record whose payload stays in the file: the head, block and
  // palette are read, the checksum computed piece by piece; false when the
  // file does not hold the record's bytes.
  bool ReadLeavingPayload();
  // What Read makes of the checksum status.
  WalkStep Checked();
  // The record ending at `end` is damaged: framed or not.
  WalkStep DamagedAt(uint64_t end);
  // Bytes that cannot be framed at `at`: in a stream with checksums the walk
  // goes on at the next vouched-for record (Damaged), else it is over. A
  // torn record there is noted (pastEnd).
  WalkStep Lost(uint64_t at, bool pastEnd = false, bool image = false);
  // The first image record at or after `from` that its checksum record vouches for.
  std::optional<uint64_t> NextVouched(uint64_t from);
  // True when an image record of `length` bytes at `at` has this CRC.
  bool VouchedAt(uint64_t at, uint64_t length, uint32_t crc);
  // The stream has ended: checks its end record.
  WalkStep Ended();
  WalkStep Over();

  std::span<const uint8_t> stream_;  // in memory
  int fd_ = -1;                      // or a file, read into buffer_
  std::unique_ptr<uint8_t[]> buffer_;
  size_t capacity_ = 0;
  std::vector<uint8_t> palette_;  // of a record whose payload was left in the file
  WalkedRecord record_;
  uint64_t position_ = 0;
  uint64_t end_ = 0;        // where the record met last ends (its checksum record included once read)
  uint64_t size_ = 0;       // the stream's size as the current step found it
  int32_t images_ = 0;
  int32_t otherBlocks_ = 0;
  bool looked_ = false;       // checksummed_ is known
  bool checksummed_ = false;  // the stream holds checksum records
  uint64_t firstChecksum_ = 0;  // where the first of them starts
  bool over_ = false;
  bool strict_ = false;      // the step reads (resyncs where framing is lost)
  bool whole_ = false;        // the record met last was read whole
  bool cutShort_ = false;
  std::optional<TornTail> torn_;
  // The last end record met, and whether long checksum records (written by
  // a program that leaves end records) came after it.
  std::optional<uint64_t> endAt_;
  EndFields endFields_;
  EndFields endFound_;  // what lay between that end record and the one before it
  uint64_t segmentBytes_ = 0;
  int32_t segmentImages_ = 0;
  bool longSinceEnd_ = false;
};

}  // namespace kwz
