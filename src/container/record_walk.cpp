#include "container/record_walk.h"

#include <algorithm>
#include <cstring>

#include "container/record_codec.h"
#include "platform/byte_order.h"
#include "platform/positional_io.h"

namespace kwz {

RecordWalk::RecordWalk(std::span<const uint8_t> stream) : stream_(stream) {}

RecordWalk::RecordWalk(int fd) : fd_(fd) {}

uint64_t RecordWalk::StreamSize() const {
  if (fd_ < 0) return stream_.size();
  return FileSize(fd_).value_or(0);
}

std::span<const uint8_t> RecordWalk::FetchUpTo(uint64_t at, uint64_t n) {
  if (fd_ < 0) {
    if (at >= stream_.size()) return {};
    return stream_.subspan(static_cast<size_t>(at),
                           static_cast<size_t>(std::min<uint64_t>(n, stream_.size() - at)));
  }
  // The callers ask only for bytes the file was found to hold. A large
  // buffer is not kept past the record it held.
  constexpr size_t KeptBytes = size_t{1} << 20;
  const size_t want = static_cast<size_t>(n);
  if (want > capacity_ || (capacity_ > KeptBytes && want <= KeptBytes)) {
    buffer_.reset(new uint8_t[want]);
    capacity_ = want;
  }
  return {buffer_.get(), ReadAt(fd_, at, buffer_.get(), want)};
}

bool RecordWalk::RecordStartsAt(uint64_t at) const {
  // Read aside, so that the bytes of the record met last stay valid.
  uint8_t magic[MagicSize];
  if (fd_ < 0) {
    if (at > stream_.size() || stream_.size() - at < MagicSize) return false;
    std::memcpy(magic, stream_.data() + at, MagicSize);
  } else if (ReadAt(fd_, at, magic, MagicSize) != MagicSize) {
    return false;
  }
  return KindOfMagic(magic) != RecordKind::Unknown;
}

WalkStep RecordWalk::Over() {
  over_ = true;
  return WalkStep::Bad;
}

WalkStep RecordWalk::DamagedAt(uint64_t end) {
  // A record whose lengths lead exactly to the end of the stream or to the
  // start of another record is damaged inside but framed: it is passed over
  // and the records behind it stay reachable.
  const uint64_t size = StreamSize();
  if (!(end == size || (end < size && RecordStartsAt(end)))) return Over();
  position_ = end;
  return WalkStep::Damaged;
}

WalkStep RecordWalk::PassSkippable(std::span<const uint8_t>& head) {
  for (;;) {
    const uint64_t at = position_;
    if (at >= size_) return WalkStep::End;
    // Magic, header and block head, or the head of a skippable record.
    head = FetchUpTo(at, ImageHeadSize + BlockHeadSize);
    // A few stray bytes after the last record are damage, not an end.
    if (head.size() < MagicSize) return Over();
    const RecordKind kind = KindOfMagic(head.data());
    if (kind == RecordKind::Unknown) return Over();
    if (kind == RecordKind::Image) return WalkStep::Record;
    if (head.size() < MagicSize + BlockHeadSize) return Over();
    const uint64_t length = Load32(head.data() + 8);
    // A record that claims more bytes than the stream holds is damaged:
    // passing the end would otherwise look like a clean end.
    if (length > size_ - (at + MagicSize + BlockHeadSize)) return Over();
    if (Load32(head.data() + 4) == ChecksumTag) {
      checksummed_ = true;
    } else {
      ++otherBlocks_;
    }
    position_ = at + MagicSize + BlockHeadSize + length;
  }
}

WalkStep RecordWalk::TakeHead(std::span<const uint8_t> head) {
  if (head.size() < ImageHeadSize) return Over();
  record_ = WalkedRecord{};
  whole_ = false;
  record_.offset = position_;
  RecordView& view = record_.view;
  view.header = ImageHeader::Load(head.data() + MagicSize);
  ++images_;
  if (view.hasBlock()) {
    if (head.size() < ImageHeadSize + BlockHeadSize) return Over();
    view.blockTag = Load32(head.data() + ImageHeadSize);
    record_.blockSize = Load32(head.data() + ImageHeadSize + 4);
    if (record_.blockSize > size_ - (record_.offset + ImageHeadSize + BlockHeadSize)) return Over();
  }
  if (!ExtentKnown(view.header)) return Over();
  record_.size = RecordSize(view.header, record_.blockSize);
  end_ = record_.offset + record_.size;
  if (view.bits() == 0) return DamagedAt(end_);
  return WalkStep::Record;
}

WalkStep RecordWalk::FindHead() {
  if (over_) return WalkStep::Bad;
  size_ = StreamSize();
  std::span<const uint8_t> head;
  const WalkStep step = PassSkippable(head);
  return step == WalkStep::Record ? TakeHead(head) : step;
}

WalkStep RecordWalk::Skip() {
  const WalkStep step = FindHead();
  if (step != WalkStep::Record) return step;
  if (end_ > size_) return Over();
  const ImageHeader& h = record_.view.header;
  if (StatesMaxError(h) && h.dataSize > 0) {
    const uint64_t payload = record_.offset + PayloadOffset(h, record_.blockSize);
    record_.maxError = MaxErrorOf(h, FetchUpTo(payload, 1));
  }
  position_ = end_;
  return WalkStep::Record;
}

void RecordWalk::TakeParts(std::span<const uint8_t> bytes) {
  RecordView& view = record_.view;
  size_t at = ImageHeadSize;
  if (view.hasBlock()) {
    view.block = bytes.subspan(at + BlockHeadSize, record_.blockSize);
    at += BlockHeadSize + record_.blockSize;
  }
  view.payload = bytes.subspan(at, view.header.dataSize);
  view.palette = bytes.subspan(at + view.header.dataSize,
                               static_cast<size_t>(PaletteBytesOf(view.header)));
  record_.maxError = MaxErrorOf(view.header, view.payload);
  whole_ = true;
}

void RecordWalk::TakeChecksum(std::span<const uint8_t> trailer) {
  if (const std::optional<uint32_t> crc = ChecksumIn(trailer)) {
    checksummed_ = true;
    // The checksum record belongs to this record's extent.
    end_ += ChecksumRecordSize;
    record_.checksum =
        *crc == RecordChecksum(record_.view) ? ChecksumStatus::Holds : ChecksumStatus::Disagrees;
  } else if (trailer.empty() && checksummed_) {
    // In a stream whose records carry checksums, a record without one at the
    // end was cut short after it.
    record_.checksum = ChecksumStatus::CutShort;
  } else {
    // Written without checksums, or some other record follows (or damage,
    // which the next step reports).
    record_.checksum = ChecksumStatus::Absent;
  }
}

WalkStep RecordWalk::Read() {
  const WalkStep step = FindHead();
  if (step != WalkStep::Record) return step;
  if (!Decodable(record_.view.header) || end_ > size_) return DamagedAt(end_);
  // The record and the checksum record that should follow it, in one read.
  const std::span<const uint8_t> bytes = FetchUpTo(record_.offset, record_.size + ChecksumRecordSize);
  if (bytes.size() < record_.size) return DamagedAt(end_);
  TakeParts(bytes);
  TakeChecksum(bytes.subspan(static_cast<size_t>(record_.size)));
  if (record_.checksum == ChecksumStatus::Disagrees) return DamagedAt(end_);
  position_ = end_;
  return WalkStep::Record;
}

WalkStep RecordWalk::Reject() { return DamagedAt(end_); }

std::optional<std::span<const uint8_t>> RecordWalk::Block() {
  if (!record_.view.hasBlock()) return std::span<const uint8_t>{};
  if (whole_) return record_.view.block;
  const std::span<const uint8_t> block =
      FetchUpTo(record_.offset + ImageHeadSize + BlockHeadSize, record_.blockSize);
  if (block.size() != record_.blockSize) return std::nullopt;
  return block;
}

}  // namespace kwz
