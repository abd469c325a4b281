#include "container/record_walk.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "container/record_codec.h"
#include "core/crc32c.h"
#include "platform/byte_order.h"
#include "platform/positional_io.h"

namespace kwz {

RecordWalk::RecordWalk(std::span<const uint8_t> stream) : stream_(stream) {}

RecordWalk::RecordWalk(int fd) : fd_(fd) {}

uint64_t RecordWalk::StreamSize() const {
  if (fd_ < 0) return stream_.size();
  return FileSize(fd_).value_or(0);
}

std::span<const uint8_t> RecordWalk::PieceAt(uint64_t at, uint64_t n,
                                             std::vector<uint8_t>& piece) const {
  if (fd_ < 0) return stream_.subspan(static_cast<size_t>(at), static_cast<size_t>(n));
  piece.resize(static_cast<size_t>(n));
  return {piece.data(), ReadAt(fd_, at, piece.data(), piece.size())};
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

namespace {

// The head of a checksum record: magic, tag and the long form's length.
const std::array<uint8_t, ChecksumRecordSize> ChecksumPattern = ChecksumRecord(0, 0);
constexpr size_t PatternSize = MagicSize + 4;  // magic and tag

// The bytes are the start of what `whole` begins with (a torn copy of it).
bool StartOf(std::span<const uint8_t> bytes, std::span<const uint8_t> whole) {
  return bytes.size() <= whole.size() && std::equal(bytes.begin(), bytes.end(), whole.begin());
}

// The bytes could be the start of a record's magic.
bool MagicStart(std::span<const uint8_t> bytes) {
  static const uint8_t image[MagicSize] = {0x81, 0x8A, '2', '0'};
  return StartOf(bytes, ChecksumPattern) || StartOf(bytes, image);
}

}  // namespace

bool RecordWalk::checksummed() {
  if (looked_) return checksummed_;
  looked_ = true;
  // A checksum or end record anywhere in the stream (read in pieces that
  // overlap by a record head less one byte).
  constexpr uint64_t Piece = uint64_t{1} << 20;
  const uint64_t size = StreamSize();
  std::vector<uint8_t> piece;
  for (uint64_t at = 0; at < size && !checksummed_; at += Piece) {
    const uint64_t n = std::min<uint64_t>(Piece + PatternSize - 1, size - at);
    const std::span<const uint8_t> bytes = PieceAt(at, n, piece);
    // The magic's first byte is found with memchr: this pass reads the
    // whole of a file whose first checksum record follows a large record.
    const uint8_t* const end = bytes.data() + bytes.size();
    for (const uint8_t* next = bytes.data(); end - next >= static_cast<ptrdiff_t>(PatternSize);
         ++next) {
      next = static_cast<const uint8_t*>(std::memchr(next, ChecksumPattern[0],
                                                     static_cast<size_t>(end - next)));
      if (!next || end - next < static_cast<ptrdiff_t>(PatternSize)) break;
      if (std::memcmp(next, ChecksumPattern.data(), MagicSize) != 0) continue;
      const uint32_t tag = Load32(next + MagicSize);
      if (tag == ChecksumTag || tag == EndTag) {
        checksummed_ = true;
        firstChecksum_ = at + static_cast<uint64_t>(next - bytes.data());
        break;
      }
    }
  }
  return checksummed_;
}

std::optional<uint64_t> RecordWalk::finalEndRecord() const {
  if (endAt_ && *endAt_ + EndRecordSize == size_) return endAt_;
  return std::nullopt;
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

bool RecordWalk::VouchedAt(uint64_t at, uint64_t length, uint32_t crc) {
  if (length < ImageHeadSize || length > size_ - at) return false;
  const std::span<const uint8_t> bytes = FetchUpTo(at, length);
  if (bytes.size() != length || KindOfMagic(bytes.data()) != RecordKind::Image) return false;
  WalkedRecord found;
  found.view.header = ImageHeader::Load(bytes.data() + MagicSize);
  if (found.view.hasBlock()) {
    if (length < ImageHeadSize + BlockHeadSize) return false;
    found.view.blockTag = Load32(bytes.data() + ImageHeadSize);
    found.blockSize = Load32(bytes.data() + ImageHeadSize + 4);
  }
  if (!ExtentKnown(found.view.header) ||
      RecordSize(found.view.header, found.blockSize) != length) {
    return false;
  }
  std::swap(found, record_);
  TakeParts(bytes);
  std::swap(found, record_);
  return RecordChecksum(found.view) == crc;
}

std::optional<uint64_t> RecordWalk::NextVouched(uint64_t from) {
  // Long checksum records state the length of the record they cover: each
  // one found leads back to where its record should start.
  constexpr uint64_t Piece = uint64_t{1} << 20;
  std::vector<uint8_t> piece;
  for (uint64_t at = from; at < size_; at += Piece) {
    const uint64_t n = std::min<uint64_t>(Piece + ChecksumRecordSize - 1, size_ - at);
    const std::span<const uint8_t> bytes = PieceAt(at, n, piece);
    auto next = bytes.begin();
    for (;;) {
      next = std::search(next, bytes.end(), ChecksumPattern.begin(),
                         ChecksumPattern.begin() + PatternSize);
      const size_t i = static_cast<size_t>(next - bytes.begin());
      if (next == bytes.end() || i >= Piece) break;
      ++next;
      const std::optional<ChecksumFields> fields = ChecksumIn(bytes.subspan(i));
      const uint64_t c = at + i;
      if (!fields || !fields->length || *fields->length > c || c - *fields->length < from) continue;
      // Read aside: the piece in hand stays valid.
      if (VouchedAt(c - *fields->length, *fields->length, fields->crc)) return c - *fields->length;
    }
  }
  return std::nullopt;
}

WalkStep RecordWalk::Lost(uint64_t at, bool pastEnd, bool image) {
  if (pastEnd) torn_ = TornTail{at, image};
  if (!strict_ || !checksummed_) return Over();
  // Nothing is known of the bytes from here to the next record that its
  // checksum record vouches for: they are passed over as one damaged record.
  record_ = WalkedRecord{};
  record_.offset = at;
  position_ = NextVouched(at + 1).value_or(size_);
  record_.size = position_ - at;
  whole_ = false;
  return WalkStep::Damaged;
}

WalkStep RecordWalk::Ended() {
  if (checksummed_) {
    // This program's records are followed by its end record. Records of a
    // program that writes none may follow an end record: it is then ignored.
    if (longSinceEnd_) {
      cutShort_ = true;
    } else if (const std::optional<uint64_t> end = finalEndRecord()) {
      cutShort_ = endFields_.images != endFound_.images || endFields_.length != endFound_.length;
    }
  }
  return WalkStep::End;
}

WalkStep RecordWalk::PassSkippable(std::span<const uint8_t>& head) {
  for (;;) {
    const uint64_t at = position_;
    if (at >= size_) return Ended();
    // Magic, header and block head, or the head of a skippable record.
    head = FetchUpTo(at, ImageHeadSize + BlockHeadSize);
    // A few stray bytes after the last record are damage, not an end.
    if (head.size() < MagicSize) return Lost(at, MagicStart(head));
    const RecordKind kind = KindOfMagic(head.data());
    if (kind == RecordKind::Unknown) return Lost(at);
    if (kind == RecordKind::Image) return WalkStep::Record;
    if (head.size() < MagicSize + BlockHeadSize) return Lost(at, true);
    const uint64_t length = Load32(head.data() + 8);
    // A record that claims more bytes than the stream holds is damaged:
    // passing the end would otherwise look like a clean end.
    if (length > size_ - (at + MagicSize + BlockHeadSize)) return Lost(at, true);
    const uint32_t tag = Load32(head.data() + 4);
    if (tag == ChecksumTag) {
      // One out of place: the record it belonged to was reported.
      if (length == ChecksumRecordSize - MagicSize - BlockHeadSize) longSinceEnd_ = true;
    } else if (const std::optional<EndFields> fields = tag == EndTag ? EndIn(head) : std::nullopt) {
      endAt_ = at;
      endFields_ = *fields;
      endFound_ = sinceEnd();
      segmentBytes_ = 0;
      segmentImages_ = 0;
      longSinceEnd_ = false;
    } else {
      ++otherBlocks_;
    }
    position_ = at + MagicSize + BlockHeadSize + length;
  }
}

WalkStep RecordWalk::TakeHead(std::span<const uint8_t> head) {
  record_ = WalkedRecord{};
  whole_ = false;
  record_.offset = position_;
  if (head.size() < ImageHeadSize) return Lost(position_, true, true);
  RecordView& view = record_.view;
  view.header = ImageHeader::Load(head.data() + MagicSize);
  ++images_;
  ++segmentImages_;
  if (view.hasBlock()) {
    if (head.size() < ImageHeadSize + BlockHeadSize) return Lost(position_, true, true);
    view.blockTag = Load32(head.data() + ImageHeadSize);
    record_.blockSize = Load32(head.data() + ImageHeadSize + 4);
    if (record_.blockSize > size_ - (record_.offset + ImageHeadSize + BlockHeadSize)) {
      return Lost(position_, true, true);
    }
  }
  if (!ExtentKnown(view.header)) return Lost(position_);
  record_.size = RecordSize(view.header, record_.blockSize);
  end_ = record_.offset + record_.size;
  if (view.bits() == 0) return checksummed_ && strict_ ? Lost(position_) : DamagedAt(end_);
  return WalkStep::Record;
}

WalkStep RecordWalk::FindHead() {
  if (over_) return WalkStep::Bad;
  size_ = StreamSize();
  checksummed();
  std::span<const uint8_t> head;
  const WalkStep step = PassSkippable(head);
  return step == WalkStep::Record ? TakeHead(head) : step;
}

WalkStep RecordWalk::Skip() {
  strict_ = false;
  const WalkStep step = FindHead();
  if (step != WalkStep::Record) return step;
  if (end_ > size_) return Lost(record_.offset, true, true);
  const ImageHeader& h = record_.view.header;
  if (StatesMaxError(h) && h.dataSize > 0) {
    const uint64_t payload = record_.offset + PayloadOffset(h, record_.blockSize);
    record_.maxError = MaxErrorOf(h, FetchUpTo(payload, 1));
  }
  if (checksummed_) {
    // Its checksum record must follow, whole.
    const std::span<const uint8_t> trailer = FetchUpTo(end_, ChecksumRecordSize);
    const std::optional<ChecksumFields> fields = ChecksumIn(trailer);
    if (fields && (!fields->length || *fields->length == record_.size)) {
      TakeFraming(*fields);
    } else if (Unchecked()) {
      record_.checksum = ChecksumStatus::Absent;
    } else if (end_ + trailer.size() == size_ && StartOf(trailer, ChecksumPattern)) {
      return Lost(record_.offset, true, true);
    } else {
      record_.checksum = ChecksumStatus::Absent;
      position_ = end_;
      return WalkStep::Damaged;
    }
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

bool RecordWalk::Unchecked() const {
  // Such programs wrote image records only: a skippable record here is a
  // checksum record whose tag was damaged.
  uint8_t magic[MagicSize];
  if (end_ >= firstChecksum_ || end_ + MagicSize > size_) return false;
  if (fd_ < 0) {
    std::memcpy(magic, stream_.data() + end_, MagicSize);
  } else if (ReadAt(fd_, end_, magic, MagicSize) != MagicSize) {
    return false;
  }
  return KindOfMagic(magic) == RecordKind::Image;
}

void RecordWalk::TakeFraming(const ChecksumFields& fields) {
  // The checksum record belongs to this record's extent.
  end_ += fields.size;
  segmentBytes_ += record_.size + fields.size;
  if (fields.length) longSinceEnd_ = true;
}

void RecordWalk::TakeChecksum(std::span<const uint8_t> trailer, std::optional<uint32_t> crc) {
  const std::optional<ChecksumFields> fields = ChecksumIn(trailer);
  if (fields && (!fields->length || *fields->length == record_.size)) {
    TakeFraming(*fields);
    record_.checksum = fields->crc == (crc ? *crc : RecordChecksum(record_.view))
                           ? ChecksumStatus::Holds
                           : ChecksumStatus::Disagrees;
  } else if (trailer.empty() && checksummed_) {
    // In a stream whose records carry checksums, a record without one at the
    // end was cut short after it.
    record_.checksum = ChecksumStatus::CutShort;
  } else {
    // Written without checksums, or some other record follows (or damage).
    record_.checksum = ChecksumStatus::Absent;
  }
}

bool RecordWalk::ReadLeavingPayload() {
  const ImageHeader& h = record_.view.header;
  LeftPayload left;
  left.at = record_.offset + PayloadOffset(h, record_.blockSize);
  const uint64_t paletteAt = left.at + h.dataSize;
  // The checksum covers the record's bytes in file order; the one of the
  // bytes before the payload is where the decoder's reading of it starts.
  constexpr uint64_t Piece = uint64_t{1} << 20;
  std::vector<uint8_t> piece;
  uint32_t crc = 0;
  for (uint64_t at = record_.offset; at < end_;) {
    if (at == left.at) left.crcBefore = crc;
    const uint64_t n = std::min(Piece, (at < left.at ? left.at : end_) - at);
    const std::span<const uint8_t> bytes = PieceAt(at, n, piece);
    if (bytes.size() != n) return false;
    crc = Crc32c(crc, bytes.data(), bytes.size());
    at += n;
  }
  left.crc = crc;
  palette_.resize(static_cast<size_t>(PaletteBytesOf(h)));
  uint8_t first = 0;
  if (ReadAt(fd_, paletteAt, palette_.data(), palette_.size()) != palette_.size() ||
      (h.dataSize > 0 && ReadAt(fd_, left.at, &first, 1) != 1)) {
    return false;
  }
  RecordView& view = record_.view;
  view.block = {};
  view.payload = {};
  view.palette = palette_;
  record_.maxError = MaxErrorOf(h, std::span<const uint8_t>(&first, h.dataSize > 0 ? 1 : 0));
  record_.left = left;
  whole_ = false;
  return true;
}

WalkStep RecordWalk::Read(uint64_t leaveFrom) {
  strict_ = true;
  const WalkStep step = FindHead();
  if (step != WalkStep::Record) return step;
  if (!Decodable(record_.view.header) || end_ > size_) {
    return checksummed_ ? Lost(record_.offset) : DamagedAt(end_);
  }
  if (fd_ >= 0 && record_.view.header.dataSize >= leaveFrom) {
    if (!ReadLeavingPayload()) return checksummed_ ? Lost(record_.offset) : DamagedAt(end_);
    TakeChecksum(FetchUpTo(end_, ChecksumRecordSize), record_.left->crc);
    return Checked();
  }
  // The record and the checksum record that should follow it, in one read.
  const std::span<const uint8_t> bytes = FetchUpTo(record_.offset, record_.size + ChecksumRecordSize);
  if (bytes.size() < record_.size) return checksummed_ ? Lost(record_.offset) : DamagedAt(end_);
  TakeParts(bytes);
  TakeChecksum(bytes.subspan(static_cast<size_t>(record_.size)), std::nullopt);
  return Checked();
}

WalkStep RecordWalk::Checked() {
  switch (record_.checksum) {
    case ChecksumStatus::Holds:
      break;
    case ChecksumStatus::Disagrees:
      // Framed by its own checksum record: the walk goes on behind it.
      if (checksummed_) {
        position_ = end_;
        return WalkStep::Damaged;
      }
      return DamagedAt(end_);
    default:
      // In a stream with checksums a record without its own is not trusted
      // (unless written before them).
      if (checksummed_ && !Unchecked()) return Lost(record_.offset);
      break;
  }
  position_ = end_;
  return WalkStep::Record;
}

WalkStep RecordWalk::Reject() {
  // A record its checksum record vouched for is framed by it.
  if (checksummed_ && record_.checksum == ChecksumStatus::Holds) {
    position_ = end_;
    return WalkStep::Damaged;
  }
  return DamagedAt(end_);
}

std::optional<std::span<const uint8_t>> RecordWalk::Block() {
  if (!record_.view.hasBlock()) return std::span<const uint8_t>{};
  if (whole_) return record_.view.block;
  const std::span<const uint8_t> block =
      FetchUpTo(record_.offset + ImageHeadSize + BlockHeadSize, record_.blockSize);
  if (block.size() != record_.blockSize) return std::nullopt;
  return block;
}

}  // namespace kwz
