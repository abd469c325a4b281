/*
 * Writes and reads the RawArchiveInfo payload. Both sides place the name, header, trailer and row
 * padding through RawArchiveLayoutFor, so they agree on offsets. The parser rebuilds the padding
 * size from the rows it is given and returns pointers into the block's payload, which stay valid
 * only while that block lives.
 */
#include "image/raw_archive_info.h"

#include <cstring>

namespace kwz {

namespace {

constexpr uint64_t MaxPayload = 0xFFFFFFFCu;  // the largest multiple of 4 in 32 bits

}  // namespace

RawArchiveLayout RawArchiveLayoutFor(uint64_t nameLength, uint64_t headerSize,
                                     uint64_t trailerSize, uint64_t paddingBytes) {
  RawArchiveLayout layout;
  // The parts follow each other without gaps. For example, name length 6, header 10, trailer 4 and
  // padding 6 give headerAt 30, trailerAt 40, paddingAt 44 and end 50.
  layout.headerAt = RawArchiveFixedSize + nameLength;
  layout.trailerAt = layout.headerAt + headerSize;
  layout.paddingAt = layout.trailerAt + trailerSize;
  layout.end = layout.paddingAt + paddingBytes;
  return layout;
}

uint64_t RawRowPad(uint32_t rowBytes, uint32_t alignment) {
  // Rounds the row up to the alignment: 10 bytes at alignment 4 give stride 12 and pad 2. The
  // alignment must not be 0, which the parser rejects before calling.
  const uint64_t stride = (uint64_t{rowBytes} + alignment - 1) / alignment * alignment;
  return stride - rowBytes;
}

std::unique_ptr<AttachedBlock> NewRawArchiveBlock(const RawArchiveFields& fields,
                                                  uint64_t paddingBytes) {
  const uint64_t nameLength = fields.name.size() + 1;
  if (nameLength > 0xFFFF || fields.alignment > 0xFFFF) return nullptr;
  const RawArchiveLayout layout =
      RawArchiveLayoutFor(nameLength, fields.headerSize, fields.trailerSize, paddingBytes);
  // Beyond MaxPayload the payload would not fit the block's 32-bit size.
  if (layout.end > MaxPayload) return nullptr;
  auto block = NewAttachedBlock(RawArchiveInfoTag, static_cast<uint32_t>(layout.end));
  uint8_t* p = block->payload.data();
  Store16(p + 0, static_cast<uint32_t>(nameLength));
  Store16(p + 2, fields.alignment);
  Store16(p + 4, fields.modified.time);
  Store16(p + 6, fields.modified.date);
  Store32(p + 8, fields.attributes);
  Store32(p + 12, fields.headerSize);
  Store32(p + 16, fields.trailerSize);
  Store32(p + 20, 0);
  std::memcpy(p + RawArchiveFixedSize, fields.name.c_str(), nameLength);
  return block;
}

bool ParseRawArchiveInfo(const AttachedBlock& block, const ImageRecord& image,
                         RawArchiveInfo& info) {
  return ParseRawArchiveInfo(block, image.rowBytes(), image.height(), info);
}

bool ParseRawArchiveInfo(const AttachedBlock& block, uint32_t rowBytes, uint32_t height,
                         RawArchiveInfo& info) {
  const uint64_t size = block.payload.size();
  if (size < RawArchiveFixedSize) return false;
  const uint8_t* p = block.payload.data();
  RawArchiveFields& f = info.fields;
  const uint32_t nameLength = Load16(p + 0);
  f.alignment = Load16(p + 2);
  f.modified.time = Load16(p + 4);
  f.modified.date = Load16(p + 6);
  f.attributes = Load32(p + 8);
  f.headerSize = Load32(p + 12);
  f.trailerSize = Load32(p + 16);
  if (f.alignment == 0 || nameLength == 0) return false;

  // The padding size is not stored. It follows from the rowBytes and height passed in, so the same
  // payload read against other rows gives other offsets.
  const uint64_t pad = RawRowPad(rowBytes, f.alignment);
  const uint64_t paddingBytes = pad * height;
  const RawArchiveLayout layout =
      RawArchiveLayoutFor(nameLength, f.headerSize, f.trailerSize, paddingBytes);
  // Only the name, header and trailer must fit; the padding area may be left out.
  if (layout.paddingAt > size) return false;

  const char* name = reinterpret_cast<const char*>(p + RawArchiveFixedSize);
  // The first zero must be the name's last byte, so the name is terminated and holds no earlier
  // zero.
  if (std::memchr(name, 0, nameLength) != name + nameLength - 1) return false;
  f.name.assign(name, nameLength - 1);

  info.header = p + layout.headerAt;
  info.trailer = p + layout.trailerAt;
  info.pad = pad;
  // The padding area is there exactly when the payload has its rounded size.
  const bool hasPadding = pad != 0 && ((layout.end + 3) & ~uint64_t{3}) == size;
  info.padding = hasPadding ? p + layout.paddingAt : nullptr;
  return true;
}

}  // namespace kwz
