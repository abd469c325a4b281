#include <cstdio>
#include <cstring>
#include <vector>

#include "image/file_bytes.h"
#include "image/bmp.h"
#include "image/bmp_format.h"
#include "image/bmp_rle.h"

namespace kwz {

namespace {

// Clears the bits after the last pixel of every packed row, which a file may
// fill with anything but the record keeps at zero.
void ClearRowPadding(ImageRecord& image) {
  if (!(image.layout() & PackedFlag)) return;
  const int bits = image.bitsPerPixel();
  const uint64_t usedBits = uint64_t{image.width()} * static_cast<unsigned>(bits == 3 ? 4 : bits);
  const uint64_t spareBits = uint64_t{image.rowBytes()} * 8 - usedBits;
  if (spareBits == 0 || image.rowBytes() == 0) return;
  const uint8_t keep = static_cast<uint8_t>(0xFF << spareBits);
  for (uint32_t y = 0; y < image.height(); ++y) image.row(y)[image.rowBytes() - 1] &= keep;
}

}  // namespace

std::unique_ptr<ImageRecord> ReadBmp(const std::string& path) {
  std::vector<uint8_t> file;
  if (!ReadWholeFile(path, file) || file.size() < bmp::HeadersSize) return nullptr;
  const uint8_t* p = file.data();

  if (p[bmp::SignatureAt] != 'B' || p[bmp::SignatureAt + 1] != 'M') return nullptr;
  if (Load32(p + bmp::HeaderSizeAt) != bmp::InfoHeaderSize) return nullptr;
  if (Load16(p + bmp::PlanesAt) != 1) return nullptr;

  const int64_t width = static_cast<int32_t>(Load32(p + bmp::WidthAt));
  const int64_t storedHeight = static_cast<int32_t>(Load32(p + bmp::HeightAt));
  const bool topDown = storedHeight < 0;  // rows stored from the top
  const int64_t height = topDown ? -storedHeight : storedHeight;
  const int bits = Load16(p + bmp::BitsAt);
  const uint32_t compression = Load32(p + bmp::CompressionAt);
  const uint32_t coloursUsed = Load32(p + bmp::ColoursUsedAt);
  const uint64_t dataOffset = Load32(p + bmp::DataOffsetAt);

  if (width < 1 || width > 0xFFFF || height < 1 || height > 0xFFFF) return nullptr;
  if (bits < 1 || bits > 32) return nullptr;
  if (compression == bmp::CompressionRle8   ? bits != 8
      : compression == bmp::CompressionRle4 ? bits != 4
                                            : compression != bmp::CompressionNone) {
    return nullptr;
  }

  ImageHeader geometry;
  if (!SetImageGeometry(geometry, static_cast<int>(width), static_cast<int>(height), bits, true)) {
    return nullptr;
  }
  const uint64_t stride = bmp::PaddedRowBytes(geometry.rowBytes);
  if (compression == bmp::CompressionNone) {
    // The last row's padding may be missing from the file.
    const uint64_t needed = stride * (geometry.height - 1u) + geometry.rowBytes;
    if (dataOffset > file.size() || file.size() - dataOffset < needed) return nullptr;
  }

  std::unique_ptr<ImageRecord> image =
      AllocImage(static_cast<int>(width), static_cast<int>(height), bits, bits <= 8, true);
  if (!image) return nullptr;

  if (bits <= 8) {
    size_t entries = size_t{1} << bits;
    if (coloursUsed != 0 && coloursUsed < entries) entries = coloursUsed;
    if (file.size() - bmp::HeadersSize < entries * bmp::PaletteEntrySize) return nullptr;
    const uint8_t* src = p + bmp::HeadersSize;
    uint8_t* palette = image->palette();
    for (size_t i = 0; i < entries; ++i) {
      std::memcpy(palette + 3 * i, src + bmp::PaletteEntrySize * i, 3);
    }
  }

  if (compression == bmp::CompressionNone) {
    const uint8_t* src = p + dataOffset;
    for (uint32_t r = 0; r < image->height(); ++r) {
      const uint32_t y = topDown ? r : image->height() - 1 - r;
      std::memcpy(image->row(y), src + stride * r, image->rowBytes());
    }
  } else {
    if (dataOffset > file.size()) return nullptr;
    std::memset(image->pixels(), 0, image->dataSize());
    if (!DecodeBmpRle(p + dataOffset, file.size() - dataOffset, topDown, *image)) return nullptr;
  }
  ClearRowPadding(*image);
  return image;
}

}  // namespace kwz
