#include "stream/archive_file.h"

#include <sys/stat.h>

#include <cstring>
#include <optional>
#include <vector>

#include "app/error_code.h"
#include "platform/byte_order.h"
#include "stream/bit_stream.h"
#include "stream/payload_coder.h"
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
    if (!ReadExact(payload.data(), payload.size())) return DropStream();
    BitStream bs;
    bs.BeginRead(std::move(payload));
    // The stream must end exactly at its coded length.
    if (!DecodePayload(bs, state_, h.layout, *image) || bs.bad() ||
        bs.readPosition() != h.dataSize) {
      return DropStream();
    }
  } else if (!ReadExact(image->pixels(), h.dataSize)) {
    return DropStream();
  }
  if (palette && !ReadExact(image->palette(), paletteBytes)) return DropStream();
  if (image->layout() & Transposed) TransposeImage(*image);

  if (blockOut) *blockOut = std::move(block);
  return image;
}

uint32_t ArchiveFile::WriteImage(ImageRecord& image, const AttachedBlock* block,
                                 EncodeOptions& options) {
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

  // Small images and unpacked output are stored.
  if (options.pack && image.dataSize() >= 16) {
    if (const std::optional<uint32_t> n = WriteCoded(image, block, options)) return *n;
  }
  return WriteStored(image, block);
}

std::optional<uint32_t> ArchiveFile::WriteCoded(ImageRecord& image, const AttachedBlock* block,
                                                EncodeOptions& options) {
  // Some paths transpose the image or change pixels in place; a stored
  // fallback must hold the image's own pixels and geometry.
  std::vector<uint8_t> original;
  if (EncodeChangesPixels(image, options)) {
    original.assign(image.pixels(), image.pixels() + image.dataSize());
  }
  uint8_t header[ImageHeaderSize];
  std::memcpy(header, image.headerBytes(), ImageHeaderSize);
  const uint32_t rowBytes = image.rowBytes();

  BitStream bs;
  bs.BeginWrite(size_t{image.dataSize()} + CodingSlack);
  const uint8_t flags = EncodePayload(bs, state_, image, options);
  const size_t length = bs.FinishWrite();
  if (bs.overflowed() || length >= image.dataSize()) {
    // Coding does not pay: store the image as it was read.
    if (!original.empty()) std::memcpy(image.pixels(), original.data(), original.size());
    const ImageHeader h = ImageHeader::Load(header);
    image.setWidth(h.width);
    image.setHeight(h.height);
    image.setRowBytes(rowBytes);
    image.setLayout(h.layout);
    return std::nullopt;
  }
  if (image.layout() & Transposed) std::memcpy(header, image.headerBytes(), ImageHeaderSize);
  header[11] = static_cast<uint8_t>(image.layout() | flags);
  Store32(header + 12, static_cast<uint32_t>(length));

  bool ok = WriteExact(header, ImageHeaderSize) && WriteBlock(block) && WriteExact(bs.data(), length);
  // A failed palette write after a complete payload is not reported.
  if (ok) WriteExact(image.palette(), image.paletteBytes());
  ok = std::fflush(file_) == 0 && ok;
  return ok ? static_cast<uint32_t>(length) : 0u;
}

bool ArchiveFile::WriteBlock(const AttachedBlock* block) {
  if (!block) return true;
  uint8_t blockHead[8];
  Store32(blockHead, block->tag);
  Store32(blockHead + 4, block->size());
  return WriteExact(blockHead, 8) && WriteExact(block->payload.data(), block->size());
}

uint32_t ArchiveFile::WriteStored(ImageRecord& image, const AttachedBlock* block) {
  bool ok = WriteExact(image.headerBytes(), ImageHeaderSize) && WriteBlock(block) &&
            WriteExact(image.pixels(), image.dataSize() + image.paletteBytes());
  ok = std::fflush(file_) == 0 && ok;
  return ok ? image.dataSize() : 0;
}

}  // namespace kwz
