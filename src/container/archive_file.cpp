#include "container/archive_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "core/error_code.h"
#include "platform/byte_order.h"
#include "platform/file_open.h"
#include "core/bit_stream.h"
#include "core/crc32c.h"
#include "container/payload_coder.h"
#include "filter/transpose.h"

namespace kwz {

namespace {

constexpr uint8_t MagicLead = 0x81;
constexpr uint8_t ImageRecordMark = 0x8A;
constexpr uint8_t BlockRecordMark = 0x90;

int RecordVersion(const uint8_t* magic) { return ((magic[2] - 0x30) << 8) | (magic[3] - 0x30); }

// The archive to append to: an existing regular file, or a new one. A link is
// never followed (a planted one could send the records anywhere), and a FIFO
// or a device is refused rather than waited on.
int OpenForAppend(const std::string& path) {
  constexpr int flags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = open(path.c_str(), flags);
  if (fd < 0 && errno == ENOENT) fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const bool directory = S_ISDIR(st.st_mode);
    close(fd);
    errno = directory ? EISDIR : EINVAL;
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Holds an exclusive lock on the whole file while records are looked at or
// appended, so that runs appending to one archive at once take turns.
class FileLock {
 public:
  explicit FileLock(std::FILE* file) : fd_(file ? fileno(file) : -1) {
    while (fd_ >= 0 && flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FileLock() {
    if (fd_ >= 0) flock(fd_, LOCK_UN);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

bool IsRecordMagic(const uint8_t* magic) {
  return magic[0] == MagicLead && (magic[1] == ImageRecordMark || magic[1] == BlockRecordMark) &&
         RecordVersion(magic) == FormatVersion;
}

}  // namespace

void ArchiveFile::Open(const std::string& path, bool forReading) {
  Close();
  errno = 0;
  const int fd = forReading ? OpenRegularFd(path) : OpenForAppend(path);
  int error = errno;
  if (fd >= 0) {
    file_ = fdopen(fd, forReading ? "rb" : "a+b");
    error = errno;
    if (!file_) close(fd);
  }
  if (!file_) throw KwzError(ErrorCode::CantOpen, path, SystemReasonLine(path, error));
  imageCount_ = 0;
  checksummed_ = false;
  otherBlocks_ = 0;
  std::rewind(file_);
  // Another run may be appending its first record right now.
  FileLock lock(forReading ? nullptr : file_);
  if (BytesLeft() > 0) {
    ReadImage(true, nullptr);
    if (!file_) throw KwzError(ErrorCode::BadFile, path);
    imageCount_ = 0;
    otherBlocks_ = 0;
    std::rewind(file_);
  }
}

void ArchiveFile::Close() {
  if (!file_) return;
  std::fseek(file_, 0, SEEK_END);
  std::fclose(file_);
  file_ = nullptr;
}

bool ArchiveFile::ReadExact(void* dst, size_t n) { return std::fread(dst, 1, n, file_) == n; }

uint64_t ArchiveFile::BytesLeft() {
  struct stat st;
  const off_t pos = ftello(file_);
  if (pos < 0 || fstat(fileno(file_), &st) != 0 || st.st_size < pos) return 0;
  return static_cast<uint64_t>(st.st_size - pos);
}

bool ArchiveFile::SkipForward(uint64_t n) {
  // A record that claims more bytes than the file holds is damaged: seeking
  // past the end would otherwise look like a clean end of file.
  if (n > BytesLeft()) return false;
  return fseeko(file_, static_cast<off_t>(n), SEEK_CUR) == 0;
}

std::unique_ptr<ImageRecord> ArchiveFile::DropStream() {
  // A record whose lengths lead exactly to the end of the file or to the
  // start of another record is damaged inside but framed: it is passed over
  // and the records behind it stay reachable.
  const uint64_t end = recordEnd_;
  recordEnd_ = 0;
  if (end != 0 && fseeko(file_, 0, SEEK_END) == 0) {
    const off_t size = ftello(file_);
    uint8_t magic[4];
    if (size >= 0 && end <= static_cast<uint64_t>(size) &&
        fseeko(file_, static_cast<off_t>(end), SEEK_SET) == 0) {
      const size_t got = std::fread(magic, 1, 4, file_);
      if ((got == 0 && std::feof(file_)) || (got == 4 && IsRecordMagic(magic))) {
        std::clearerr(file_);
        if (fseeko(file_, static_cast<off_t>(end), SEEK_SET) == 0) {
          fault_ = RecordFault::Damaged;
          return nullptr;
        }
      }
    }
  }
  std::fclose(file_);
  file_ = nullptr;
  return nullptr;
}

bool ArchiveFile::ReadChecked(void* dst, size_t n, uint32_t& crc) {
  if (!ReadExact(dst, n)) return false;
  crc = Crc32c(crc, dst, n);
  return true;
}

ArchiveFile::Trailer ArchiveFile::ReadChecksumRecord(uint32_t& value) {
  const off_t pos = ftello(file_);
  uint8_t record[ChecksumRecordSize];
  const size_t got = std::fread(record, 1, sizeof record, file_);
  if (got == 0 && std::feof(file_)) return Trailer::EndOfFile;
  if (got == sizeof record && IsRecordMagic(record) && record[1] == BlockRecordMark &&
      Load32(record + 4) == ChecksumTag && Load32(record + 8) == 4) {
    value = Load32(record + 12);
    return Trailer::Checksum;
  }
  // Some other record (or damage, which the next read reports).
  std::clearerr(file_);
  fseeko(file_, pos, SEEK_SET);
  return Trailer::Other;
}

std::unique_ptr<ImageRecord> ArchiveFile::ReadImage(bool skipOnly,
                                                    std::unique_ptr<AttachedBlock>* blockOut) {
  if (blockOut) blockOut->reset();
  fault_ = RecordFault::None;
  recordEnd_ = 0;
  if (!file_) return nullptr;

  uint8_t magic[4];
  uint8_t head[16];
  off_t start = 0;
  for (;;) {
    start = ftello(file_);
    const size_t got = std::fread(magic, 1, 4, file_);
    if (got == 0 && std::feof(file_)) return nullptr;  // no record left
    // A few stray bytes after the last record are damage, not an end.
    if (got != 4) return DropStream();
    if (magic[0] != MagicLead || RecordVersion(magic) != FormatVersion) return DropStream();
    if (magic[1] == BlockRecordMark) {
      if (!ReadExact(head, 8) || !SkipForward(Load32(head + 4))) return DropStream();
      if (Load32(head) == ChecksumTag) {
        checksummed_ = true;
      } else {
        ++otherBlocks_;
      }
      continue;
    }
    if (magic[1] != ImageRecordMark || !ReadExact(head, 16)) return DropStream();
    break;
  }
  uint32_t crc = Crc32c(Crc32c(0, magic, 4), head, 16);
  state_ = StreamState{};
  state_.formatVersion = RecordVersion(magic);
  state_.progress = progress_;

  const ImageHeader h = ImageHeader::Load(head);
  const int bits = h.format & BitsMask;
  const bool palette = (h.format & PaletteFlag) != 0;
  ++imageCount_;

  std::unique_ptr<AttachedBlock> block;
  uint64_t blockBytes = 0;
  if (h.layout & HasAttachedBlock) {
    uint8_t blockHead[8];
    if (!ReadChecked(blockHead, 8, crc)) return DropStream();
    const uint32_t length = Load32(blockHead + 4);
    blockBytes = 8 + uint64_t{length};
    if (blockOut && !skipOnly) {
      if (length > BytesLeft()) return DropStream();
      block = NewAttachedBlock(Load32(blockHead), length);
      if (!ReadChecked(block->payload.data(), length, crc)) return DropStream();
    } else if (!SkipForward(length)) {
      return DropStream();
    }
  }
  // Only depths 1 to 32 exist, and palettes only up to 8 bits.
  if (bits > 32 || (palette && bits > 8)) return DropStream();
  const uint64_t paletteBytes = palette ? uint64_t{3} << bits : 0;
  // From here on the record's extent is known.
  recordEnd_ = static_cast<uint64_t>(start) + 4 + 16 + blockBytes + h.dataSize + paletteBytes;
  if (bits == 0) return DropStream();
  if (skipOnly) {
    if (!SkipForward(uint64_t{h.dataSize} + paletteBytes)) return DropStream();
    return nullptr;
  }

  // Sub-byte pixels are never transposed.
  if ((h.layout & Transposed) && bits <= 4) return DropStream();
  const bool coded = (h.layout & Coded) != 0;

  // The reader recomputes the row size from width and depth; a stored pixel
  // area must match it exactly.
  ImageHeader geometry;
  if (!SetImageGeometry(geometry, h.width, h.height, bits, true)) return DropStream();
  if (!coded && geometry.dataSize != h.dataSize) return DropStream();
  // A slow-coded flat image legitimately beats the fast coder's bound (a
  // whole row can cost a fraction of a bit): it is allocated as declared.
  if (coded && !(h.layout & SlowCoded) && !FastExpansionPossible(geometry.dataSize, h.dataSize)) {
    return DropStream();
  }
  if (uint64_t{h.dataSize} + paletteBytes > BytesLeft()) return DropStream();

  std::unique_ptr<ImageRecord> image = AllocImage(h.width, h.height, bits, palette, true);
  image->setFormat(h.format);
  image->setLayout(static_cast<uint8_t>(image->layout() | (block ? HasAttachedBlock : 0) |
                                        (h.layout & Transposed)));
  state_.bytesPerPixel = image->bytesPerPixel();

  if (coded) {
    std::vector<uint8_t> payload(h.dataSize);
    if (!ReadChecked(payload.data(), payload.size(), crc)) return DropStream();
    // The checksum is settled before decoding, so that a record known to be
    // damaged is never decoded.
    if (palette && !ReadChecked(image->palette(), paletteBytes, crc)) return DropStream();
    if (!ChecksumHolds(crc)) return DropStream();
    BitStream bs;
    bs.BeginRead(std::move(payload));
    // The stream must end exactly at its coded length.
    if (!DecodePayload(bs, state_, h.layout, *image) || bs.bad() ||
        bs.readPosition() != h.dataSize) {
      return DropStream();
    }
  } else {
    if (!ReadChecked(image->pixels(), h.dataSize, crc)) return DropStream();
    if (palette && !ReadChecked(image->palette(), paletteBytes, crc)) return DropStream();
    if (!ChecksumHolds(crc)) return DropStream();
  }
  recordEnd_ = 0;
  if (image->layout() & Transposed) TransposeImage(*image);

  if (blockOut) *blockOut = std::move(block);
  return image;
}

bool ArchiveFile::ChecksumHolds(uint32_t crc) {
  uint32_t stored = 0;
  switch (ReadChecksumRecord(stored)) {
    case Trailer::Checksum:
      checksummed_ = true;
      // The checksum record belongs to this record's extent.
      recordEnd_ += ChecksumRecordSize;
      return stored == crc;
    case Trailer::EndOfFile:
      // In a file whose records carry checksums, a record without one at the
      // end of the file was cut short after it.
      if (checksummed_) fault_ = RecordFault::CutShort;
      return true;
    case Trailer::Other:
      break;
  }
  return true;  // written without checksums
}

uint32_t ArchiveFile::WriteImage(ImageRecord& image, const AttachedBlock* block,
                                 EncodeOptions& options) {
  if (!file_) return 0;
  // The record is made in memory first, so that the archive is locked only
  // while the end is found and the bytes go out.
  return Append(Encode(image, block, options, progress_));
}

EncodedRecord ArchiveFile::Encode(ImageRecord& image, const AttachedBlock* block,
                                  EncodeOptions& options, const ProgressSink& progress) {
  // The record's own layout keeps only the flags that describe its pixels;
  // the container adds its own.
  uint8_t layout = static_cast<uint8_t>(image.layout() & ~(HasAttachedBlock | Coded | FilterPath |
                                                           PerChannel | SlowCoded | Transposed));
  if (block) layout |= HasAttachedBlock;
  image.setLayout(layout);

  EncodedRecord record;
  StreamState& state = record.state_;
  state.bytesPerPixel = image.bytesPerPixel();
  state.progress = progress;

  RecordParts& parts = record.parts_;
  record.stream_ = std::make_unique<BitStream>();
  // Small images and unpacked output are stored.
  if (!(options.pack && image.dataSize() >= 16 &&
        EncodeCoded(image, options, state, *record.stream_, parts))) {
    record.stream_.reset();
    std::memcpy(parts.header, image.headerBytes(), ImageHeaderSize);
    parts.payload = image.pixels();
    parts.payloadSize = image.dataSize();
  }
  parts.block = block;
  parts.palette = image.palette();
  parts.paletteSize = image.paletteBytes();
  // The record does not report to whoever listened while it was coded.
  state.progress = {};
  return record;
}

uint32_t ArchiveFile::Append(const EncodedRecord& record) {
  if (!file_) return 0;
  state_ = record.state_;
  state_.progress = progress_;
  return AppendRecord(record.parts_) ? record.parts_.payloadSize : 0;
}

bool ArchiveFile::EncodeCoded(ImageRecord& image, EncodeOptions& options, StreamState& state,
                              BitStream& bs, RecordParts& parts) {
  // Some paths transpose the image or change pixels in place; a stored
  // fallback must hold the image's own pixels and geometry.
  std::vector<uint8_t> original;
  if (EncodeChangesPixels(image, options)) {
    original.assign(image.pixels(), image.pixels() + image.dataSize());
  }
  uint8_t* header = parts.header;
  std::memcpy(header, image.headerBytes(), ImageHeaderSize);
  const uint32_t rowBytes = image.rowBytes();

  bs.BeginWrite(size_t{image.dataSize()} + CodingSlack);
  const uint8_t flags = EncodePayload(bs, state, image, options);
  const size_t length = bs.FinishWrite();
  if (bs.overflowed() || length >= image.dataSize()) {
    // Coding does not pay: store the image as it was read.
    if (!original.empty()) std::memcpy(image.pixels(), original.data(), original.size());
    const ImageHeader h = ImageHeader::Load(header);
    image.setWidth(h.width);
    image.setHeight(h.height);
    image.setRowBytes(rowBytes);
    image.setLayout(h.layout);
    return false;
  }
  if (image.layout() & Transposed) std::memcpy(header, image.headerBytes(), ImageHeaderSize);
  header[11] = static_cast<uint8_t>(image.layout() | flags);
  Store32(header + 12, static_cast<uint32_t>(length));
  parts.payload = bs.data();
  parts.payloadSize = static_cast<uint32_t>(length);
  return true;
}

bool ArchiveFile::FindEnd() {
  // Records appended by other runs since the last look are counted too.
  std::clearerr(file_);
  for (;;) {
    ReadImage(true, nullptr);
    if (!file_) return false;
    if (std::feof(file_)) break;
  }
  std::clearerr(file_);
  return fseeko(file_, 0, SEEK_END) == 0;
}

namespace {

// The pieces of a record in file order, with the checksum record after it;
// blockHead and checksum are filled here. Returns the number of pieces.
int GatherRecord(const RecordParts& parts, uint8_t (&blockHead)[8],
                 uint8_t (&checksum)[ChecksumRecordSize], iovec (&pieces)[7]) {
  static const uint8_t magic[4] = {MagicLead, ImageRecordMark, '2', '0'};
  if (parts.block) {
    Store32(blockHead, parts.block->tag);
    Store32(blockHead + 4, parts.block->size());
  }
  uint32_t crc = Crc32c(Crc32c(0, magic, 4), parts.header, ImageHeaderSize);
  if (parts.block) {
    crc = Crc32c(Crc32c(crc, blockHead, 8), parts.block->payload.data(), parts.block->size());
  }
  crc = Crc32c(Crc32c(crc, parts.payload, parts.payloadSize), parts.palette, parts.paletteSize);
  const uint8_t checksumHead[4] = {MagicLead, BlockRecordMark, '2', '0'};
  std::memcpy(checksum, checksumHead, 4);
  Store32(checksum + 4, ChecksumTag);
  Store32(checksum + 8, 4);
  Store32(checksum + 12, crc);

  int count = 0;
  auto add = [&](const void* data, size_t n) {
    if (n != 0) pieces[count++] = iovec{const_cast<void*>(data), n};
  };
  add(magic, 4);
  add(parts.header, ImageHeaderSize);
  if (parts.block) {
    add(blockHead, 8);
    add(parts.block->payload.data(), parts.block->size());
  }
  add(parts.payload, parts.payloadSize);
  add(parts.palette, parts.paletteSize);
  add(checksum, ChecksumRecordSize);
  return count;
}

}  // namespace

bool ArchiveFile::AppendRecord(const RecordParts& parts) {
  uint8_t blockHead[8] = {};
  uint8_t checksum[ChecksumRecordSize] = {};
  iovec pieces[7];
  int count = GatherRecord(parts, blockHead, checksum, pieces);

  FileLock lock(file_);
  if (!FindEnd()) return false;
  const off_t start = ftello(file_);
  if (start < 0) return false;
  // One gathered write per record; a short write goes on where it stopped.
  const int fd = fileno(file_);
  iovec* next = pieces;
  bool ok = true;
  while (count > 0) {
    const ssize_t n = writev(fd, next, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    size_t done = static_cast<size_t>(n);
    while (count > 0 && done >= next->iov_len) {
      done -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<uint8_t*>(next->iov_base) + done;
      next->iov_len -= done;
    }
  }
  if (!ok) {
    // A record cut short would hide every later one; what was written of it
    // goes again.
    if (ftruncate(fd, start) != 0) {
      // The partial record stays; readers report it as damage.
    }
    return false;
  }
  lastRecord_ = static_cast<uint64_t>(start);
  ++imageCount_;
  // The stream's own position is behind the bytes written through the
  // descriptor; the next look starts right after this record (never at the
  // end of the file: another run may be writing there once the lock is gone).
  const off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0) return false;
  appendEnd_ = static_cast<uint64_t>(end);
  return fseeko(file_, end, SEEK_SET) == 0;
}

bool ArchiveFile::AppendedMatches(const EncodedRecord& record) {
  if (!file_ || appendEnd_ <= lastRecord_) return false;
  uint8_t blockHead[8] = {};
  uint8_t checksum[ChecksumRecordSize] = {};
  iovec pieces[7];
  const int count = GatherRecord(record.parts_, blockHead, checksum, pieces);
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += pieces[i].iov_len;
  if (total != appendEnd_ - lastRecord_) return false;
  // Read from the descriptor: the stream's buffer may hold what was read
  // before the record went out.
  const int fd = fileno(file_);
  std::vector<uint8_t> back;
  uint64_t at = lastRecord_;
  for (int i = 0; i < count; ++i) {
    back.resize(pieces[i].iov_len);
    size_t got = 0;
    while (got < back.size()) {
      const ssize_t n = pread(fd, back.data() + got, back.size() - got, static_cast<off_t>(at + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    if (std::memcmp(back.data(), pieces[i].iov_base, back.size()) != 0) return false;
    at += back.size();
  }
  return true;
}

std::unique_ptr<ImageRecord> ArchiveFile::Decode(const EncodedRecord& record) {
  const RecordParts& parts = record.parts_;
  const ImageHeader h = ImageHeader::Load(parts.header);
  const int bits = h.format & BitsMask;
  const bool palette = (h.format & PaletteFlag) != 0;
  std::unique_ptr<ImageRecord> image = AllocImage(h.width, h.height, bits, palette, true);
  if (!image) return nullptr;
  image->setFormat(h.format);
  image->setLayout(static_cast<uint8_t>(image->layout() | (parts.block ? HasAttachedBlock : 0) |
                                        (h.layout & Transposed)));
  if (h.layout & Coded) {
    StreamState state;
    state.formatVersion = FormatVersion;
    state.bytesPerPixel = image->bytesPerPixel();
    BitStream bs;
    bs.BeginRead(std::vector<uint8_t>(parts.payload, parts.payload + parts.payloadSize));
    if (!DecodePayload(bs, state, h.layout, *image) || bs.bad() ||
        bs.readPosition() != h.dataSize) {
      return nullptr;
    }
  } else {
    if (parts.payloadSize != image->dataSize()) return nullptr;
    std::memcpy(image->pixels(), parts.payload, parts.payloadSize);
  }
  if (parts.paletteSize != image->paletteBytes()) return nullptr;
  if (parts.paletteSize) std::memcpy(image->palette(), parts.palette, parts.paletteSize);
  if (image->layout() & Transposed) TransposeImage(*image);
  return image;
}

}  // namespace kwz
