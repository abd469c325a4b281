/*
 * Builds and parses the container's bytes without touching a file: it classifies a record by its
 * 4-byte magic, derives a record's extent from its header, computes the CRC-32C over an image
 * record, and encodes and decodes checksum and end records. RecordBytes ties these together: it
 * stores the magic and header into its own buffers and lines them up with the record's block,
 * payload and palette views and a freshly built checksum record, in file order. Its pieces borrow
 * the RecordView's spans, so those bytes must outlive it.
 */
#include "container/record_format.h"

#include <cstring>

#include "core/crc32c.h"
#include "core/stream_state.h"
#include "platform/byte_order.h"

namespace kwz {

namespace {

constexpr uint8_t MagicLead = 0x81;
constexpr uint8_t ImageRecordMark = 0x8A;
constexpr uint8_t BlockRecordMark = 0x90;
// The format version 0x200 as the last two magic bytes: the digits "2", "0".
constexpr uint8_t ImageMagic[MagicSize] = {MagicLead, ImageRecordMark, '2', '0'};
constexpr uint8_t BlockMagic[MagicSize] = {MagicLead, BlockRecordMark, '2', '0'};

// Each of the last two bytes is read as a digit above '0' (0x30): '2', '0' gives (2 << 8) | 0 =
// 0x200.
int RecordVersion(const uint8_t* magic) { return ((magic[2] - 0x30) << 8) | (magic[3] - 0x30); }

}  // namespace

RecordKind KindOfMagic(const uint8_t* magic) {
  // Lead byte and version are checked before the mark, so a known mark with another version is
  // still Unknown.
  if (magic[0] != MagicLead || RecordVersion(magic) != FormatVersion) return RecordKind::Unknown;
  if (magic[1] == ImageRecordMark) return RecordKind::Image;
  if (magic[1] == BlockRecordMark) return RecordKind::Skippable;
  return RecordKind::Unknown;
}

std::optional<ImageHeader> RestoredGeometry(const ImageHeader& header) {
  // A transposed record stores its coded geometry: stored width 40 and height 100 give a restored
  // image of width 100 and height 40.
  const bool transposed = (header.layout & Transposed) != 0;
  ImageHeader geometry;
  if (!SetImageGeometry(geometry, transposed ? header.height : header.width,
                        transposed ? header.width : header.height, header.format & BitsMask,
                        true)) {
    return std::nullopt;
  }
  return geometry;
}

bool HasMaxErrorField(uint8_t format) {
  // Rounds bits up to whole bytes: 1 to 8 bits give 1, 16 gives 2, 24 gives 3, 32 gives 4; 16-bit
  // images never have the field.
  const int bytesPerPixel = ((format & BitsMask) + 7) >> 3;
  return (bytesPerPixel == 1 && (format & GreyFlag)) || bytesPerPixel >= 3;
}

bool ExtentKnown(const ImageHeader& header) {
  const int bits = header.format & BitsMask;
  // Capping palette depth at 8 keeps PaletteBytesOf at most 3 << 8 = 768 bytes.
  return bits <= 32 && !((header.format & PaletteFlag) && bits > 8);
}

uint64_t PaletteBytesOf(const ImageHeader& header) {
  // For example, a 4-bit palette holds 3 << 4 = 48 bytes.
  return (header.format & PaletteFlag) ? uint64_t{3} << (header.format & BitsMask) : 0;
}

uint64_t PayloadOffset(const ImageHeader& header, uint32_t blockSize) {
  // With an attached block of 10 bytes the payload starts at ImageHeadSize + 8 + 10.
  return ImageHeadSize + ((header.layout & HasAttachedBlock) ? BlockHeadSize + blockSize : 0);
}

uint64_t RecordSize(const ImageHeader& header, uint32_t blockSize) {
  // Summed in 64 bits, so a 32-bit dataSize plus palette and block cannot wrap.
  return PayloadOffset(header, blockSize) + header.dataSize + PaletteBytesOf(header);
}

bool StatesMaxError(const ImageHeader& header) {
  return (header.layout & (Coded | FilterPath)) == (Coded | FilterPath) &&
         (header.format & BitsMask) > 4 && HasMaxErrorField(header.format);
}

int MaxErrorOf(const ImageHeader& header, std::span<const uint8_t> payload) {
  // The stream's first bits are the low bits of its first byte.
  if (!StatesMaxError(header) || payload.empty()) return 0;
  // Only the low 4 bits carry the bound, so it ranges 0 to 15.
  return payload[0] & 15;
}

uint32_t RecordChecksum(const RecordView& record) {
  uint8_t header[ImageHeaderSize];
  // The header is stored first, so the CRC covers its serialized bytes exactly as RecordBytes
  // writes them.
  record.header.Store(header);
  uint32_t crc = Crc32c(Crc32c(0, ImageMagic, MagicSize), header, ImageHeaderSize);
  if (record.hasBlock()) {
    uint8_t blockHead[BlockHeadSize];
    Store32(blockHead, record.blockTag);
    Store32(blockHead + 4, static_cast<uint32_t>(record.block.size()));
    // Each Crc32c call continues from the previous value, so the pieces chain into one CRC in file
    // order.
    crc = Crc32c(Crc32c(crc, blockHead, BlockHeadSize), record.block.data(), record.block.size());
  }
  crc = Crc32c(crc, record.payload.data(), record.payload.size());
  return Crc32c(crc, record.palette.data(), record.palette.size());
}

namespace {

constexpr size_t SkippableHeadSize = MagicSize + BlockHeadSize;

// The bytes start with a skippable record of this tag and payload length.
bool StartsWithBlock(std::span<const uint8_t> bytes, uint32_t tag, uint32_t length) {
  // The whole stated payload must be in `bytes`, not just the 12-byte head, so the caller may read
  // fields past it.
  return bytes.size() >= SkippableHeadSize + length &&
         KindOfMagic(bytes.data()) == RecordKind::Skippable && Load32(bytes.data() + 4) == tag &&
         Load32(bytes.data() + 8) == length;
}

uint64_t Load64(const uint8_t* p) { return Load32(p) | uint64_t{Load32(p + 4)} << 32; }

void Store64(uint8_t* p, uint64_t v) {
  Store32(p, static_cast<uint32_t>(v));
  Store32(p + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace

// L is 24 - 12 = 12: the CRC at offset 12 and the covered length at 16.
std::array<uint8_t, ChecksumRecordSize> ChecksumRecord(uint32_t crc, uint64_t length) {
  std::array<uint8_t, ChecksumRecordSize> bytes;
  std::memcpy(bytes.data(), BlockMagic, MagicSize);
  Store32(bytes.data() + 4, ChecksumTag);
  Store32(bytes.data() + 8, ChecksumRecordSize - SkippableHeadSize);
  Store32(bytes.data() + 12, crc);
  Store64(bytes.data() + 16, length);
  return bytes;
}

std::optional<ChecksumFields> ChecksumIn(std::span<const uint8_t> bytes) {
  ChecksumFields fields;
  // The long form (L = 12) is tried first; the short form (L = 4) leaves length empty.
  if (StartsWithBlock(bytes, ChecksumTag, ChecksumRecordSize - SkippableHeadSize)) {
    fields.length = Load64(bytes.data() + 16);
    fields.size = ChecksumRecordSize;
  } else if (StartsWithBlock(bytes, ChecksumTag, ShortChecksumRecordSize - SkippableHeadSize)) {
    fields.size = ShortChecksumRecordSize;
  } else {
    return std::nullopt;
  }
  fields.crc = Load32(bytes.data() + 12);
  return fields;
}

std::array<uint8_t, EndRecordSize> EndRecord(const EndFields& fields) {
  std::array<uint8_t, EndRecordSize> bytes;
  std::memcpy(bytes.data(), BlockMagic, MagicSize);
  Store32(bytes.data() + 4, EndTag);
  Store32(bytes.data() + 8, EndRecordSize - SkippableHeadSize);
  Store32(bytes.data() + 12, fields.images);
  Store64(bytes.data() + 16, fields.length);
  return bytes;
}

std::optional<EndFields> EndIn(std::span<const uint8_t> bytes) {
  if (!StartsWithBlock(bytes, EndTag, EndRecordSize - SkippableHeadSize)) return std::nullopt;
  return EndFields{Load32(bytes.data() + 12), Load64(bytes.data() + 16)};
}

// Six pieces at most: head, block head, block, payload, palette, checksum; without a block four,
// and the palette piece is added even when empty.
RecordBytes::RecordBytes(const RecordView& record)
    : checksum_(ChecksumRecord(RecordChecksum(record),
                               RecordSize(record.header, static_cast<uint32_t>(record.block.size())))) {
  std::memcpy(head_, ImageMagic, MagicSize);
  record.header.Store(head_ + MagicSize);
  pieces_[count_++] = head_;
  if (record.hasBlock()) {
    Store32(blockHead_, record.blockTag);
    Store32(blockHead_ + 4, static_cast<uint32_t>(record.block.size()));
    pieces_[count_++] = blockHead_;
    pieces_[count_++] = record.block;
  }
  pieces_[count_++] = record.payload;
  pieces_[count_++] = record.palette;
  pieces_[count_++] = checksum_;
}

// A record with no block, 100 payload bytes and no palette totals ImageHeadSize + 100 + 24.
uint64_t RecordBytes::size() const {
  uint64_t total = 0;
  for (const std::span<const uint8_t>& piece : pieces()) total += piece.size();
  return total;
}

}  // namespace kwz
