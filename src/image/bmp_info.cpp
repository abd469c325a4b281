#include "image/bmp_info.h"

#include "image/bmp_bitfields.h"
#include "image/bmp_format.h"
#include "platform/byte_order.h"

namespace kwz {

namespace {

bool HeaderSizeInUse(uint32_t size) {
  switch (size) {
    case bmp::CoreHeaderSize:
    case bmp::InfoHeaderSize:
    case bmp::V2HeaderSize:
    case bmp::V3HeaderSize:
    case bmp::Os2HeaderSize:
    case bmp::V4HeaderSize:
    case bmp::V5HeaderSize:
      return true;
    default:
      return false;
  }
}

// The masks of a bit-field file: inside the header from 52 bytes on (alpha
// from 56), or, with the 40-byte header, three values right after it.
bool LoadMasks(const uint8_t* file, size_t size, uint32_t headerSize, uint32_t masks[4]) {
  const size_t count = headerSize >= bmp::V3HeaderSize ? 4 : 3;
  if (size < bmp::MasksAt + 4 * count) return false;
  for (size_t i = 0; i < count; ++i) masks[i] = Load32(file + bmp::MasksAt + 4 * i);
  return true;
}

}  // namespace

bool ReadBmpInfo(const uint8_t* file, size_t size, BmpInfo& info) {
  if (size < bmp::FileHeaderSize + 4) return false;
  if (file[bmp::SignatureAt] != 'B' || file[bmp::SignatureAt + 1] != 'M') return false;
  const uint32_t headerSize = Load32(file + bmp::HeaderSizeAt);
  if (!HeaderSizeInUse(headerSize) || size - bmp::FileHeaderSize < headerSize) return false;
  info.dataOffset = Load32(file + bmp::DataOffsetAt);
  info.paletteAt = bmp::FileHeaderSize + headerSize;

  const bool core = headerSize == bmp::CoreHeaderSize;
  uint32_t coloursUsed = 0;
  if (core) {
    // Unsigned 16-bit sizes, always bottom-up, never compressed.
    if (Load16(file + bmp::CorePlanesAt) != 1) return false;
    info.width = Load16(file + bmp::CoreWidthAt);
    info.height = Load16(file + bmp::CoreHeightAt);
    info.topDown = false;
    info.bits = Load16(file + bmp::CoreBitsAt);
    info.compression = bmp::CompressionNone;
    info.paletteEntrySize = bmp::CorePaletteEntrySize;
  } else {
    if (Load16(file + bmp::PlanesAt) != 1) return false;
    info.width = static_cast<int32_t>(Load32(file + bmp::WidthAt));
    const int64_t storedHeight = static_cast<int32_t>(Load32(file + bmp::HeightAt));
    info.topDown = storedHeight < 0;  // rows stored from the top
    info.height = info.topDown ? -storedHeight : storedHeight;
    info.bits = Load16(file + bmp::BitsAt);
    info.compression = Load32(file + bmp::CompressionAt);
    info.paletteEntrySize = bmp::PaletteEntrySize;
    coloursUsed = Load32(file + bmp::ColoursUsedAt);
  }

  if (info.width < 1 || info.width > 0xFFFF || info.height < 1 || info.height > 0xFFFF) return false;
  if (info.bits < 1 || info.bits > 32) return false;
  switch (info.compression) {
    case bmp::CompressionNone:
      break;
    case bmp::CompressionRle8:
      if (info.bits != 8) return false;
      break;
    case bmp::CompressionRle4:
      if (info.bits != 4) return false;
      break;
    case bmp::CompressionBitFields:
      // Compression 3 of the OS/2 header is another coding, not bit fields.
      if (headerSize == bmp::Os2HeaderSize) return false;
      if (!LoadMasks(file, size, headerSize, info.masks)) return false;
      if (!BmpMasksValid(info.masks, info.bits)) return false;
      break;
    default:
      return false;
  }

  info.paletteEntries = 0;
  if (info.bits <= 8) {
    size_t entries = size_t{1} << info.bits;
    if (coloursUsed != 0 && coloursUsed < entries) entries = coloursUsed;
    // The core header has no count: the palette ends where the pixels begin
    // when they begin inside it.
    if (core && info.dataOffset >= info.paletteAt &&
        info.dataOffset < info.paletteAt + entries * info.paletteEntrySize) {
      entries = (info.dataOffset - info.paletteAt) / info.paletteEntrySize;
    }
    if ((size - info.paletteAt) / info.paletteEntrySize < entries) return false;
    info.paletteEntries = entries;
  }
  return true;
}

}  // namespace kwz
