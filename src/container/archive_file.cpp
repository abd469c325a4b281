#include "container/archive_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <array>
#include <cstring>
#include <vector>

#include "container/file_payload.h"
#include "core/error_code.h"
#include "platform/file_lock.h"
#include "platform/file_open.h"
#include "platform/positional_io.h"

namespace kwz {

void ArchiveFile::Open(const std::string& path, bool forReading) {
  Close();
  bool created = false;
  errno = 0;
  fd_ = forReading ? OpenRegularFd(path) : OpenForAppend(path, &created);
  if (fd_ < 0) throw KwzError(ErrorCode::CantOpen, path, SystemReasonLine(path, errno));
  walk_ = RecordWalk(fd_);
  appended_ = 0;
  lastRecord_ = recordEnd_ = appendEnd_ = 0;
  created_ = onlyOwn_ = created;
  // Another run may be appending its first record right now.
  FileLock lock(forReading ? -1 : fd_);
  // A file whose records carry checksums is checked record by record as it
  // is read, and when appended to.
  if (!walk_.checksummed() && walk_.Skip() == WalkStep::Bad && (forReading || !walk_.torn())) {
    Close();
    throw KwzError(ErrorCode::BadFile, path);
  }
  // The caller starts at the first record.
  walk_ = RecordWalk(fd_);
}

void ArchiveFile::Discard(const std::string& path) {
  if (isOpen() && created_ && onlyOwn_) {
    // Under the lock, so that no other run appends between the look and the
    // removal; one that opened the file meanwhile finds it unlinked.
    FileLock lock(fd_);
    struct stat st;
    if (fstat(fd_, &st) == 0 && st.st_nlink > 0 &&
        static_cast<uint64_t>(st.st_size) == appendEnd_) {
      unlink(path.c_str());
    }
  }
  Close();
}

void ArchiveFile::Close() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
}

bool ArchiveFile::Took(WalkStep step) {
  switch (step) {
    case WalkStep::Record:
      return true;
    case WalkStep::Damaged:
      fault_ = RecordFault::Damaged;
      return false;
    case WalkStep::Bad:
      // Every later call finds the file closed.
      Close();
      return false;
    case WalkStep::End:
      break;
  }
  return false;
}

bool ArchiveFile::CopyBlock(std::unique_ptr<AttachedBlock>* blockOut) {
  if (!blockOut || !record().view.hasBlock()) return true;
  const std::optional<std::span<const uint8_t>> bytes = walk_.Block();
  if (!bytes) return false;
  *blockOut = NewAttachedBlock(record().view.blockTag, static_cast<uint32_t>(bytes->size()));
  if (!bytes->empty()) std::memcpy((*blockOut)->payload.data(), bytes->data(), bytes->size());
  return true;
}

bool ArchiveFile::ReadRecord(std::unique_ptr<AttachedBlock>* blockOut, uint64_t leaveFrom) {
  if (blockOut) blockOut->reset();
  fault_ = RecordFault::None;
  if (!isOpen() || !Took(walk_.Read(leaveFrom))) return false;
  if (!CopyBlock(blockOut)) {
    Close();
    return false;
  }
  return true;
}

bool ArchiveFile::ReadUndecoded(std::unique_ptr<AttachedBlock>* blockOut) {
  return ReadRecord(blockOut, UINT64_MAX);
}

std::unique_ptr<ImageRecord> ArchiveFile::Decode() {
  if (!record().left) {
    return DecodeRecord(record().view, progress_, &state_, jobs_, nullptr, workspace_);
  }
  // The payload comes from the file as it is decoded; the pixels count only
  // when the bytes decoded are the bytes the walk checked.
  FilePayload payload(fd_, record());
  RecordView view = record().view;
  view.payload = payload.bytes();
  std::unique_ptr<ImageRecord> image =
      DecodeRecord(view, progress_, &state_, jobs_, &payload, workspace_);
  if (image && !payload.Intact()) image.reset();
  return image;
}

std::unique_ptr<ImageRecord> ArchiveFile::ReadImage(std::unique_ptr<AttachedBlock>* blockOut) {
  if (!ReadRecord(blockOut, streamFrom_)) return nullptr;
  const ImageHeader& head = record().view.header;
  if (uint64_t{head.width} * head.height > limits_.maxPixels) {
    if (blockOut) blockOut->reset();
    fault_ = RecordFault::OverLimit;
    return nullptr;
  }
  std::unique_ptr<ImageRecord> image = Decode();
  if (!image) {
    if (blockOut) blockOut->reset();
    fault_ = RecordFault::None;
    Took(walk_.Reject());
  }
  return image;
}

bool ArchiveFile::SkipImage(std::unique_ptr<AttachedBlock>* blockOut) {
  if (blockOut) blockOut->reset();
  fault_ = RecordFault::None;
  if (!isOpen() || !Took(walk_.Skip())) return false;
  if (!CopyBlock(blockOut)) {
    Close();
    return false;
  }
  return true;
}

uint32_t ArchiveFile::WriteImage(ImageRecord& image, const AttachedBlock* block,
                                 RecordOptions& options) {
  if (!isOpen()) return 0;
  // The record is made in memory first, so that the archive is locked only
  // while the end is found and the bytes go out.
  return Append(EncodeRecord(image, block, options, progress_));
}

bool ArchiveFile::FindEnd() {
  // Records appended by other runs since the last look are counted too.
  for (;;) {
    const WalkStep step = walk_.Skip();
    if (step == WalkStep::End && walk_.finalEndRecord() && walk_.cutShort()) {
      refusal_ = "its end record disagrees with the records before it";
      return false;
    }
    if (step == WalkStep::End) return true;
    if (step == WalkStep::Record) continue;
    const std::string at = " at byte " + std::to_string(walk_.record().offset);
    if (step == WalkStep::Damaged) {
      // Without checksums a damaged record that is framed is passed over.
      if (!walk_.checksummed()) continue;
      refusal_ = "image record " + std::to_string(walk_.images()) + at +
                 " is damaged (not followed by its checksum record)";
      return false;
    }
    if (!walk_.torn()) {
      refusal_ = "the bytes at " + std::to_string(walk_.position()) + " are not a kwz record";
      return false;
    }
    // A record cut short by a write that did not end: nothing in it can be
    // restored, and it would hide every later record.
    const uint64_t keep = walk_.torn()->at;
    const std::optional<uint64_t> size = FileSize(fd_);
    if (!size || ftruncate(fd_, static_cast<off_t>(keep)) != 0) return false;
    tornBytes_ += *size - keep;
    walk_ = RecordWalk(fd_);
    appended_ = 0;  // the walk counts this object's records again
  }
}

uint32_t ArchiveFile::Append(const EncodedRecord& record) {
  if (!isOpen()) return 0;
  state_ = record.state();
  tornBytes_ = 0;
  refusal_.clear();
  const RecordBytes bytes(record.view());

  FileLock lock(fd_);
  // A file that a failed run removed after this one opened it is gone: what
  // went into it would be lost.
  struct stat st;
  if (fstat(fd_, &st) != 0 || st.st_nlink == 0) return 0;
  if (!FindEnd()) return 0;
  const std::optional<uint64_t> size = FileSize(fd_);
  if (!size) return 0;
  // The end record left last goes: the new one follows this record and
  // counts it too.
  uint64_t start = *size;
  std::array<uint8_t, EndRecordSize> oldEnd{};
  EndFields fields = walk_.sinceEnd();
  const std::optional<uint64_t> endAt = walk_.finalEndRecord();
  if (endAt && *endAt + EndRecordSize == *size) {
    if (ReadAt(fd_, *endAt, oldEnd.data(), oldEnd.size()) != oldEnd.size()) return 0;
    fields = EndIn(oldEnd).value_or(EndFields{});
    start = *endAt;
    if (ftruncate(fd_, static_cast<off_t>(start)) != 0) return 0;
  }
  // Records of other runs lie between this object's own.
  if (start != recordEnd_) onlyOwn_ = false;
  const std::array<uint8_t, EndRecordSize> end =
      EndRecord({fields.images + 1, fields.length + bytes.size()});
  std::vector<std::span<const uint8_t>> pieces(bytes.pieces().begin(), bytes.pieces().end());
  pieces.emplace_back(end);
  if (!AppendGathered(fd_, pieces)) {
    // A record cut short would hide every later one: what was written of it
    // goes again, and the old end record comes back.
    if (ftruncate(fd_, static_cast<off_t>(start)) != 0 ||
        (start < *size && !AppendGathered(fd_, std::array{std::span<const uint8_t>(oldEnd)}))) {
      // The partial record stays; readers report it as damage.
    }
    return 0;
  }
  lastRecord_ = start;
  recordEnd_ = start + bytes.size();
  appendEnd_ = recordEnd_ + EndRecordSize;
  ++appended_;
  // The next look starts at this end record (never at the end of the file:
  // another run may be writing there once the lock is gone).
  walk_.MoveTo(recordEnd_);
  return record.payloadSize();
}

bool ArchiveFile::AppendedMatches(const EncodedRecord& record) {
  if (!isOpen() || recordEnd_ <= lastRecord_) return false;
  const RecordBytes bytes(record.view());
  if (bytes.size() != recordEnd_ - lastRecord_) return false;
  std::vector<uint8_t> back;
  uint64_t at = lastRecord_;
  for (const std::span<const uint8_t>& piece : bytes.pieces()) {
    back.resize(piece.size());
    if (ReadAt(fd_, at, back.data(), back.size()) != back.size() ||
        !std::equal(piece.begin(), piece.end(), back.begin())) {
      return false;
    }
    at += piece.size();
  }
  return true;
}

}  // namespace kwz
