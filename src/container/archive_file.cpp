#include "container/archive_file.h"

#include <unistd.h>

#include <cstring>
#include <vector>

#include "core/error_code.h"
#include "platform/file_lock.h"
#include "platform/file_open.h"
#include "platform/positional_io.h"

namespace kwz {

void ArchiveFile::Open(const std::string& path, bool forReading) {
  Close();
  fd_ = forReading ? OpenRegularFd(path) : OpenForAppend(path);
  if (fd_ < 0) throw KwzError(ErrorCode::CantOpen, path);
  walk_ = RecordWalk(fd_);
  appended_ = 0;
  // Another run may be appending its first record right now.
  FileLock lock(forReading ? -1 : fd_);
  if (walk_.Skip() == WalkStep::Bad) {
    Close();
    throw KwzError(ErrorCode::BadFile, path);
  }
  // The caller starts at the first record.
  walk_ = RecordWalk(fd_);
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

std::unique_ptr<ImageRecord> ArchiveFile::ReadImage(std::unique_ptr<AttachedBlock>* blockOut) {
  if (blockOut) blockOut->reset();
  fault_ = RecordFault::None;
  if (!isOpen() || !Took(walk_.Read())) return nullptr;
  std::unique_ptr<ImageRecord> image = DecodeRecord(record().view, progress_, &state_);
  if (!image) {
    Took(walk_.Reject());
    return nullptr;
  }
  if (record().checksum == ChecksumStatus::CutShort) fault_ = RecordFault::CutShort;
  if (!CopyBlock(blockOut)) {
    Close();
    return nullptr;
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
                                 EncodeOptions& options) {
  if (!isOpen()) return 0;
  // The record is made in memory first, so that the archive is locked only
  // while the end is found and the bytes go out.
  return Append(EncodeRecord(image, block, options, progress_));
}

bool ArchiveFile::FindEnd() {
  // Records appended by other runs since the last look are counted too.
  for (;;) {
    const WalkStep step = walk_.Skip();
    if (step == WalkStep::End) return true;
    if (step == WalkStep::Bad) {
      Close();
      return false;
    }
  }
}

uint32_t ArchiveFile::Append(const EncodedRecord& record) {
  if (!isOpen()) return 0;
  state_ = record.state();
  const RecordBytes bytes(record.view());

  FileLock lock(fd_);
  if (!FindEnd()) return 0;
  const std::optional<uint64_t> start = FileSize(fd_);
  if (!start) return 0;
  if (!AppendGathered(fd_, bytes.pieces())) {
    // A record cut short would hide every later one: what was written of it
    // goes again.
    if (ftruncate(fd_, static_cast<off_t>(*start)) != 0) {
      // The partial record stays; readers report it as damage.
    }
    return 0;
  }
  const std::optional<uint64_t> end = FileSize(fd_);
  if (!end) return 0;
  lastRecord_ = *start;
  appendEnd_ = *end;
  ++appended_;
  // The next look starts right after this record (never at the end of the
  // file: another run may be writing there once the lock is gone).
  walk_.MoveTo(*end);
  return record.payloadSize();
}

bool ArchiveFile::AppendedMatches(const EncodedRecord& record) {
  if (!isOpen() || appendEnd_ <= lastRecord_) return false;
  const RecordBytes bytes(record.view());
  if (bytes.size() != appendEnd_ - lastRecord_) return false;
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
