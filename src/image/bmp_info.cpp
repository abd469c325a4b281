/*
 * Checks a bitmap's signature and information header and fills a BmpInfo with size, row order,
 * depth, compression, palette place and masks; ReadBmpInfo returns empty or the first reason for
 * refusal. The header size is read first, because it chooses between the core header's 16-bit
 * fields and the 32-bit fields of the larger headers. The checks then run in a fixed order:
 * planes, compression, size, depth, compression against depth, and palette length. The helpers
 * test header sizes, load bit-field masks and word the compression refusals.
 */
#include "image/bmp_info.h"

#include "image/bmp_bitfields.h"
#include "image/bmp_format.h"
#include "image/image_io.h"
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
  // Headers of 56 bytes or more add an alpha mask; with 40 or 52 bytes masks[3] is left as the
  // caller had it.
  const size_t count = headerSize >= bmp::V3HeaderSize ? 4 : 3;
  // With the 40-byte header the masks lie past the header already checked, so only the file size
  // guards them: three masks need 66 bytes.
  if (size < bmp::MasksAt + 4 * count) return false;
  for (size_t i = 0; i < count; ++i) masks[i] = Load32(file + bmp::MasksAt + 4 * i);
  return true;
}

// The reason for a compression the reader does not take. The OS/2 header
// gives 3 and 4 meanings of its own.
std::string CompressionReason(uint32_t compression, uint32_t headerSize, int bits) {
  const bool os2 = headerSize == bmp::Os2HeaderSize;
  const char* name = nullptr;
  switch (compression) {
    case bmp::CompressionRle8: name = "RLE8"; break;
    case bmp::CompressionRle4: name = "RLE4"; break;
    case bmp::CompressionBitFields: name = os2 ? "Huffman 1D" : "bit fields"; break;
    // Compression 4 is RLE24 with the OS/2 header, and is also named RLE24 at 24 bits; otherwise
    // it is JPEG.
    case bmp::CompressionJpeg: name = os2 || bits == 24 ? "RLE24" : "JPEG"; break;
    case bmp::CompressionPng: name = "PNG"; break;
    case bmp::CompressionAlphaBitFields: name = "alpha bit fields"; break;
    default: break;
  }
  std::string text = "BMP compression " + std::to_string(compression);
  if (name) text += std::string(" (") + name + ")";
  // Only these compressions are refused just for the depth, so only their reason names it.
  if (compression == bmp::CompressionRle8 || compression == bmp::CompressionRle4 ||
      (compression == bmp::CompressionBitFields && !os2)) {
    return text + " at " + std::to_string(bits) + " bits per pixel is not supported";
  }
  return text + " is not supported";
}

}  // namespace

std::string ReadBmpInfo(const uint8_t* file, size_t size, BmpInfo& info) {
  if (size < 2 || file[bmp::SignatureAt] != 'B' || file[bmp::SignatureAt + 1] != 'M') {
    return NotAnImageFile;
  }
  // The four bytes of the header size at offset 14 must be present.
  if (size < bmp::FileHeaderSize + 4) return "ends inside the BMP header";
  const uint32_t headerSize = Load32(file + bmp::HeaderSizeAt);
  info.headerSize = headerSize;
  if (!HeaderSizeInUse(headerSize)) {
    return "BMP header size " + std::to_string(headerSize) + " is not supported";
  }
  // size exceeds 14 here, so the subtraction cannot wrap; from now on every header field read
  // below lies inside the file.
  if (size - bmp::FileHeaderSize < headerSize) return "ends inside the BMP header";
  info.dataOffset = Load32(file + bmp::DataOffsetAt);
  // The palette follows the information header directly, whatever dataOffset says.
  info.paletteAt = bmp::FileHeaderSize + headerSize;

  const bool core = headerSize == bmp::CoreHeaderSize;
  uint32_t coloursUsed = 0;
  uint32_t planes = 0;
  if (core) {
    // Unsigned 16-bit sizes, always bottom-up, never compressed.
    planes = Load16(file + bmp::CorePlanesAt);
    info.width = Load16(file + bmp::CoreWidthAt);
    info.height = Load16(file + bmp::CoreHeightAt);
    info.topDown = false;
    info.bits = Load16(file + bmp::CoreBitsAt);
    info.compression = bmp::CompressionNone;
    info.paletteEntrySize = bmp::CorePaletteEntrySize;
  } else {
    planes = Load16(file + bmp::PlanesAt);
    info.width = static_cast<int32_t>(Load32(file + bmp::WidthAt));
    // Widened to 64 bits before negating, so a stored -2147483648 becomes 2^31 without overflow;
    // the size check then refuses it.
    const int64_t storedHeight = static_cast<int32_t>(Load32(file + bmp::HeightAt));
    info.topDown = storedHeight < 0;  // rows stored from the top
    info.height = info.topDown ? -storedHeight : storedHeight;
    info.bits = Load16(file + bmp::BitsAt);
    info.compression = Load32(file + bmp::CompressionAt);
    info.paletteEntrySize = bmp::PaletteEntrySize;
    coloursUsed = Load32(file + bmp::ColoursUsedAt);
    info.density[0] = Load32(file + bmp::XDensityAt);
    info.density[1] = Load32(file + bmp::YDensityAt);
  }

  if (planes != 1) return "BMP planes field is " + std::to_string(planes) + ", not 1";
  // Compressions above 3, and 3 under the OS/2 header, are refused before the depth is checked.
  if (info.compression > bmp::CompressionBitFields ||
      (info.compression == bmp::CompressionBitFields && headerSize == bmp::Os2HeaderSize)) {
    return CompressionReason(info.compression, headerSize, info.bits);
  }
  // Width is signed, so a negative stored width fails here; a stored height of -100 reaches here
  // as 100 with topDown set.
  if (info.width < 1 || info.width > 0xFFFF || info.height < 1 || info.height > 0xFFFF) {
    return "BMP size " + std::to_string(info.width) + "x" + std::to_string(info.height) +
           " is not supported (1 to 65535 pixels each way)";
  }
  if (info.bits < 1 || info.bits > 32) {
    return "BMP depth of " + std::to_string(info.bits) + " bits per pixel is not supported";
  }
  switch (info.compression) {
    case bmp::CompressionNone:
      break;
    case bmp::CompressionRle8:
      if (info.bits != 8) return CompressionReason(info.compression, headerSize, info.bits);
      break;
    case bmp::CompressionRle4:
      if (info.bits != 4) return CompressionReason(info.compression, headerSize, info.bits);
      break;
    // Only compression 3 can reach here.
    default:  // bit fields
      if (info.bits != 16 && info.bits != 32) {
        return CompressionReason(info.compression, headerSize, info.bits);
      }
      if (!LoadMasks(file, size, headerSize, info.masks)) return "ends inside the BMP header";
      if (!BmpMasksValid(info.masks, info.bits)) return "BMP colour masks are not usable";
      break;
  }

  info.paletteEntries = 0;
  if (info.bits <= 8) {
    // bits is 1 to 8 here, so entries is 2 to 256.
    size_t entries = size_t{1} << info.bits;
    if (coloursUsed != 0 && coloursUsed < entries) entries = coloursUsed;
    // The core header has no count: the palette ends where the pixels begin
    // when they begin inside it.
    if (core && info.dataOffset >= info.paletteAt &&
        info.dataOffset < info.paletteAt + entries * info.paletteEntrySize) {
      // For example, a core header with paletteAt 26, 8 bits and dataOffset 50 would need 794
      // bytes for 256 entries, so entries becomes (50 - 26) / 3 = 8.
      entries = (info.dataOffset - info.paletteAt) / info.paletteEntrySize;
    }
    // Divides rather than multiplies, so a large count cannot overflow; size is at least paletteAt
    // because the header fits.
    if ((size - info.paletteAt) / info.paletteEntrySize < entries) {
      return "ends inside the colour table";
    }
    info.paletteEntries = entries;
  }
  return {};
}

}  // namespace kwz
