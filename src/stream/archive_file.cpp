#include "stream/archive_file.h"

#include <sys/stat.h>

#include "app/error_code.h"
#include "platform/byte_order.h"
#include "stream/transpose.h"

namespace kwz {

namespace {

constexpr uint8_t MagicLead = 0x81;
constexpr uint8_t ImageRecordMark = 0x8A;
constexpr uint8_t BlockRecordMark = 0x90;

int RecordVersion(const uint8_t* magic) { return ((magic[2] - 0x30) << 8) | (magic[3] - 0x30); }

}  // namespace

void ArchiveFile::Open(const std::string& path, bool forReading) {
  Close();
  file_ = std::fopen(path.c_str(), forReading ? "rb" : "a+b");
  if (!file_) throw KwzError(ErrorCode::CantOpen, path);
  imageCount_ = 0;
  std::rewind(file_);
  if (BytesLeft() > 0) {
    ReadImage(true, nullptr);
    if (!file_) throw KwzError(ErrorCode::BadFile, path);
    imageCount_ = 0;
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

bool ArchiveFile::WriteExact(const void* src, size_t n) {
  return n == 0 || std::fwrite(src, 1, n, file_) == n;
}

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
  std::fclose(file_);
  file_ = nullptr;
  return nullptr;
}

std::unique_ptr<ImageRecord> ArchiveFile::ReadImage(bool skipOnly,
                                                    std::unique_ptr<AttachedBlock>* blockOut) {
  if (blockOut) blockOut->reset();
  if (!file_) return nullptr;

  uint8_t magic[4];
  uint8_t head[16];
  for (;;) {
    const size_t got = std::fread(magic, 1, 4, file_);
    if (got == 0 && std::feof(file_)) return nullptr;  // no record left
    // A few stray bytes after the last record are damage, not an end.
    if (got != 4) return DropStream();
    if (magic[0] != MagicLead || RecordVersion(magic) != FormatVersion) return DropStream();
    if (magic[1] == BlockRecordMark) {
      if (!ReadExact(head, 8) || !SkipForward(Load32(head + 4))) return DropStream();
      continue;
    }
    if (magic[1] != ImageRecordMark || !ReadExact(head, 16)) return DropStream();
    break;
  }
  state_ = StreamState{};
  state_.formatVersion = RecordVersion(magic);

  const ImageHeader h = ImageHeader::Load(head);
  const int bits = h.format & BitsMask;
  const bool palette = (h.format & PaletteFlag) != 0;
  // Only depths 1 to 32 exist, and palettes only up to 8 bits.
  if (bits == 0 || bits > 32 || (palette && bits > 8)) return DropStream();
  ++imageCount_;

  std::unique_ptr<AttachedBlock> block;
  if (h.layout & HasAttachedBlock) {
    uint8_t blockHead[8];
    if (!ReadExact(blockHead, 8)) return DropStream();
    const uint32_t length = Load32(blockHead + 4);
    if (blockOut && !skipOnly) {
      if (length > BytesLeft()) return DropStream();
      block = NewAttachedBlock(Load32(blockHead), length);
      if (!ReadExact(block->payload.data(), length)) return DropStream();
    } else if (!SkipForward(length)) {
      return DropStream();
    }
  }

  const uint64_t paletteBytes = palette ? uint64_t{3} << bits : 0;
  if (skipOnly) {
    if (!SkipForward(uint64_t{h.dataSize} + paletteBytes)) return DropStream();
    return nullptr;
  }

  // Coded payloads need a coder, which this build does not have yet.
  if (h.layout & Coded) return DropStream();
  // Sub-byte pixels are never transposed.
  if ((h.layout & Transposed) && bits <= 4) return DropStream();

  // The reader recomputes the row size from width and depth; the stored
  // pixel area must match it exactly.
  ImageHeader geometry;
  if (!SetImageGeometry(geometry, h.width, h.height, bits, true) ||
      geometry.dataSize != h.dataSize) {
    return DropStream();
  }
  if (uint64_t{h.dataSize} + paletteBytes > BytesLeft()) return DropStream();

  std::unique_ptr<ImageRecord> image = AllocImage(h.width, h.height, bits, palette, true);
  image->setFormat(h.format);
  image->setLayout(static_cast<uint8_t>(image->layout() | (block ? HasAttachedBlock : 0) |
                                        (h.layout & Transposed)));
  state_.bytesPerPixel = image->bytesPerPixel();

  if (!ReadExact(image->pixels(), h.dataSize)) return DropStream();
  if (palette && !ReadExact(image->palette(), paletteBytes)) return DropStream();
  if (image->layout() & Transposed) TransposeImage(*image);

  if (blockOut) *blockOut = std::move(block);
  return image;
}

uint32_t ArchiveFile::WriteImage(ImageRecord& image, const AttachedBlock* block,
                                 [[maybe_unused]] const EncodeOptions& options) {
  if (!file_) return 0;
  // Count the records already present and stop at the end of the file.
  while (!std::feof(file_)) {
    ReadImage(true, nullptr);
    if (!file_) return 0;
  }
  std::fseek(file_, 0, SEEK_END);

  // The record's own layout keeps only the flags that describe its pixels;
  // the container adds its own.
  uint8_t layout = static_cast<uint8_t>(image.layout() & ~(HasAttachedBlock | Coded | FilterPath |
                                                           PerChannel | SlowCoded | Transposed));
  if (block) layout |= HasAttachedBlock;
  image.setLayout(layout);

  state_ = StreamState{};
  state_.bytesPerPixel = image.bytesPerPixel();

  static const uint8_t magic[4] = {MagicLead, ImageRecordMark, '2', '0'};
  if (!WriteExact(magic, 4)) return 0;
  ++imageCount_;

  // Coded payloads (pack on, at least 16 data bytes) come with the coders;
  // until then every image is stored.
  return WriteStored(image, block);
}

uint32_t ArchiveFile::WriteStored(ImageRecord& image, const AttachedBlock* block) {
  bool ok = WriteExact(image.headerBytes(), ImageHeaderSize);
  if (block) {
    uint8_t blockHead[8];
    Store32(blockHead, block->tag);
    Store32(blockHead + 4, block->size());
    ok = ok && WriteExact(blockHead, 8) && WriteExact(block->payload.data(), block->size());
  }
  ok = ok && WriteExact(image.pixels(), image.dataSize() + image.paletteBytes());
  ok = std::fflush(file_) == 0 && ok;
  return ok ? image.dataSize() : 0;
}

}  // namespace kwz
