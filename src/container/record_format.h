// The bytes of the .kwz format: a plain sequence of records, no file header,
// no trailer. Everything here is a function of bytes; nothing reads a file.
//
// Image record:
//   4   magic 0x81 0x8A '2' '0'             (format version 0x200)
//   16  image header (width, height, rowBytes, left, top, format, layout, dataSize)
//   8+L attached block (tag, L, L bytes)     only with HasAttachedBlock in layout
//   P   payload: stored pixels or a coded stream; P = the header's dataSize
//   K   palette, 3 * 2^bits bytes            only with PaletteFlag in format
//
// Skippable block record:
//   4   magic 0x81 0x90 '2' '0'
//   4   tag    4  length L    L bytes
//
// Every image record this program writes is followed by a checksum record:
// a skippable record with tag ChecksumTag and L = 12 holding the CRC-32C of
// the image record's bytes, magic to palette (4), and their count (8). Files
// written before the count was added hold L = 4, the CRC alone. Every append
// leaves an end record last: tag EndTag, L = 12, the number of image records
// (4) and the bytes of those records with their checksum records (8), both
// counted from the end record before it (or the start of the stream); the
// next append replaces it. Readers that do not know these tags skip them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "image/image_record.h"

namespace kwz {

// Container flags in the layout byte of a record header.
inline constexpr uint8_t HasAttachedBlock = 0x80;
inline constexpr uint8_t Coded = 0x20;
inline constexpr uint8_t FilterPath = 0x10;
inline constexpr uint8_t PerChannel = 0x08;
inline constexpr uint8_t SlowCoded = 0x04;
inline constexpr uint8_t Transposed = 0x02;
inline constexpr uint8_t ContainerFlags =
    HasAttachedBlock | Coded | FilterPath | PerChannel | SlowCoded | Transposed;

inline constexpr size_t MagicSize = 4;
// Magic and image header: the fixed start of an image record.
inline constexpr size_t ImageHeadSize = MagicSize + ImageHeaderSize;
// Tag and length: the head of an attached block, and of a skippable record
// after its magic.
inline constexpr size_t BlockHeadSize = 8;

// The tag of a checksum record ("CRCC" in file order) and its whole size;
// the short form without the record's length is read only.
inline constexpr uint32_t ChecksumTag = 0x43435243;
inline constexpr size_t ChecksumRecordSize = 24;
inline constexpr size_t ShortChecksumRecordSize = 16;
// The tag of an end record ("KEND" in file order) and its whole size.
inline constexpr uint32_t EndTag = 0x444E454B;
inline constexpr size_t EndRecordSize = 24;

enum class RecordKind { Image, Skippable, Unknown };

// What a record beginning with these 4 bytes is; Unknown for another lead
// byte or mark, or a format version other than 0x200.
RecordKind KindOfMagic(const uint8_t* magic);

// The 4-bit error bound opens the coded filter-path payload of grey 8-bit
// images and of images of 3 or 4 bytes per pixel; palette and 16-bit images
// are lossless.
bool HasMaxErrorField(uint8_t format);

// One image record's parts in file order, as views of bytes held elsewhere.
struct RecordView {
  ImageHeader header;                // as stored: the coded width and height, dataSize = payload bytes
  uint32_t blockTag = 0;             // with HasAttachedBlock
  std::span<const uint8_t> block;    // the attached block's bytes (its length field is their count)
  std::span<const uint8_t> payload;  // stored pixels or a coded stream
  std::span<const uint8_t> palette;

  int bits() const { return header.format & BitsMask; }
  bool hasPalette() const { return (header.format & PaletteFlag) != 0; }
  bool hasBlock() const { return (header.layout & HasAttachedBlock) != 0; }
  bool coded() const { return (header.layout & Coded) != 0; }
  bool slowCoded() const { return (header.layout & SlowCoded) != 0; }
  bool filterPath() const { return (header.layout & FilterPath) != 0; }
  bool perChannel() const { return (header.layout & PerChannel) != 0; }
  bool transposed() const { return (header.layout & Transposed) != 0; }
};

// True when the header's depth can exist, so that the record's extent is
// known: 0 to 32 bits, a palette only up to 8 (a depth of 0 has an extent but
// no image).
bool ExtentKnown(const ImageHeader& header);
// The palette bytes a header declares: 3 * 2^bits with PaletteFlag, else 0.
// Only for headers whose extent is known.
uint64_t PaletteBytesOf(const ImageHeader& header);
// The bytes from the record's magic to the end of its palette, for an
// attached block of blockSize bytes (ignored without HasAttachedBlock).
uint64_t RecordSize(const ImageHeader& header, uint32_t blockSize);
// Where the payload starts, counted from the record's magic.
uint64_t PayloadOffset(const ImageHeader& header, uint32_t blockSize);

// The geometry of the image a record restores: the width and height as the
// image has them (swapped back for a transposed record), the row size by the
// row-size rule. Nothing when the image record cannot take it.
std::optional<ImageHeader> RestoredGeometry(const ImageHeader& header);

// True when the record's coded payload opens with the 4-bit error bound: a
// filter-path record of more than 4 bits whose depth has the field.
bool StatesMaxError(const ImageHeader& header);
// The error bound the payload states, read from its first byte; 0 when the
// record states none.
int MaxErrorOf(const ImageHeader& header, std::span<const uint8_t> payload);

// The CRC-32C of the image record's bytes, magic through palette.
uint32_t RecordChecksum(const RecordView& record);
// What a checksum record holds.
struct ChecksumFields {
  uint32_t crc = 0;
  std::optional<uint64_t> length;  // the covered record's bytes; none in the short form
  size_t size = 0;                 // the checksum record's own bytes
};
// The checksum record holding crc for a record of `length` bytes.
std::array<uint8_t, ChecksumRecordSize> ChecksumRecord(uint32_t crc, uint64_t length);
// The checksum record the bytes start with (of either form), or nothing
// when they do not start with one.
std::optional<ChecksumFields> ChecksumIn(std::span<const uint8_t> bytes);

// What an end record holds: the image records since the end record before
// it (or the start of the stream), and their bytes with their checksum
// records (other skippable records not counted).
struct EndFields {
  uint32_t images = 0;
  uint64_t length = 0;
};
std::array<uint8_t, EndRecordSize> EndRecord(const EndFields& fields);
// The end record the bytes start with, or nothing when they do not start
// with one.
std::optional<EndFields> EndIn(std::span<const uint8_t> bytes);

// The bytes of an image record followed by its checksum record, as pieces in
// file order for one gathered write (or a comparison with what a file holds).
// The pieces point into the record's parts and into this object.
class RecordBytes {
 public:
  explicit RecordBytes(const RecordView& record);
  RecordBytes(const RecordBytes&) = delete;
  RecordBytes& operator=(const RecordBytes&) = delete;

  std::span<const std::span<const uint8_t>> pieces() const { return {pieces_, count_}; }
  // Their total length.
  uint64_t size() const;

 private:
  uint8_t head_[ImageHeadSize] = {};
  uint8_t blockHead_[BlockHeadSize] = {};
  std::array<uint8_t, ChecksumRecordSize> checksum_ = {};
  std::span<const uint8_t> pieces_[6];
  size_t count_ = 0;
};

}  // namespace kwz
