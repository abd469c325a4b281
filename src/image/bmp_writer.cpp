#include <cstdio>
#include <cstring>
#include <vector>

#include "image/bmp.h"
#include "image/bmp_format.h"
#include "image/bmp_rle.h"
#include "platform/file_open.h"

namespace kwz {

namespace {

// Row y in bitmap layout. Packed records and deeper pixels are stored that
// way already; an unpacked record of 4 bits or less (one pixel per nibble) is
// packed into scratch first.
const uint8_t* BitmapRow(const ImageRecord& image, uint32_t y, uint32_t rowBytes,
                         std::vector<uint8_t>& scratch) {
  const int bits = image.bitsPerPixel();
  if (bits > 4 || (image.layout() & PackedFlag)) return image.row(y);
  const unsigned pixelBits = bits == 3 ? 4 : static_cast<unsigned>(bits);
  const uint8_t mask = static_cast<uint8_t>((1u << pixelBits) - 1);
  scratch.assign(rowBytes, 0);
  const uint8_t* src = image.row(y);
  for (uint32_t x = 0; x < image.width(); ++x) {
    const uint8_t value = static_cast<uint8_t>(((x & 1) ? src[x >> 1] : src[x >> 1] >> 4) & mask);
    const uint32_t bit = x * pixelBits;
    scratch[bit >> 3] |= static_cast<uint8_t>(value << (8 - pixelBits - (bit & 7)));
  }
  return scratch.data();
}

void AppendPalette(const ImageRecord& image, std::vector<uint8_t>& out) {
  const int bits = image.bitsPerPixel();
  const size_t entries = size_t{1} << bits;
  std::vector<uint8_t> colours(3 * entries, 0);
  if (image.isGrey()) {
    MakeGreyPalette(bits, colours.data());
  } else if (image.hasPalette()) {
    std::memcpy(colours.data(), image.palette(), colours.size());
  }
  for (size_t i = 0; i < entries; ++i) {
    out.insert(out.end(), colours.begin() + static_cast<std::ptrdiff_t>(3 * i),
               colours.begin() + static_cast<std::ptrdiff_t>(3 * i + 3));
    out.push_back(0);
  }
}

// Appends the RLE form of all rows, bottom row first, unless it reaches
// limit bytes; returns whether it stayed below the limit.
bool AppendRle(const ImageRecord& image, uint32_t rowBytes, uint64_t limit,
               std::vector<uint8_t>& out) {
  const size_t start = out.size();
  std::vector<uint8_t> scratch;
  for (uint32_t r = image.height(); r-- > 0;) {
    EncodeBmpRleRow(BitmapRow(image, r, rowBytes, scratch), rowBytes, image.bitsPerPixel(), out);
    if (out.size() - start >= limit) return false;
  }
  EndBmpRle(out);
  return out.size() - start < limit;
}

void AppendRows(const ImageRecord& image, uint32_t rowBytes, std::vector<uint8_t>& out) {
  const size_t padding = bmp::PaddedRowBytes(rowBytes) - rowBytes;
  std::vector<uint8_t> scratch;
  for (uint32_t r = image.height(); r-- > 0;) {
    const uint8_t* row = BitmapRow(image, r, rowBytes, scratch);
    out.insert(out.end(), row, row + rowBytes);
    out.insert(out.end(), padding, 0);
  }
}

}  // namespace

bool WriteBmp(const ImageRecord& image, const std::string& path, bool pack) {
  const int bits = image.bitsPerPixel();
  ImageHeader geometry;
  if (!SetImageGeometry(geometry, image.width(), image.height(), bits, true)) return false;
  const uint32_t rowBytes = geometry.rowBytes;
  const uint64_t dataSize = geometry.dataSize;

  std::vector<uint8_t> file(bmp::HeadersSize, 0);
  if (bits <= 8) AppendPalette(image, file);
  const size_t dataOffset = file.size();

  uint32_t compression = bmp::CompressionNone;
  if (pack && (bits == 4 || bits == 8)) {
    if (AppendRle(image, rowBytes, dataSize, file)) {
      compression = bits == 4 ? bmp::CompressionRle4 : bmp::CompressionRle8;
    } else {
      file.resize(dataOffset);
    }
  }
  if (compression == bmp::CompressionNone) {
    if (dataOffset + bmp::PaddedRowBytes(rowBytes) * image.height() > 0xFFFFFFFFu) return false;
    file.reserve(dataOffset + bmp::PaddedRowBytes(rowBytes) * image.height());
    AppendRows(image, rowBytes, file);
  }

  uint8_t* h = file.data();
  h[bmp::SignatureAt] = 'B';
  h[bmp::SignatureAt + 1] = 'M';
  Store32(h + bmp::FileSizeAt, static_cast<uint32_t>(file.size()));
  Store32(h + bmp::DataOffsetAt, static_cast<uint32_t>(dataOffset));
  Store32(h + bmp::HeaderSizeAt, bmp::InfoHeaderSize);
  Store32(h + bmp::WidthAt, image.width());
  Store32(h + bmp::HeightAt, image.height());
  Store16(h + bmp::PlanesAt, 1);
  Store16(h + bmp::BitsAt, static_cast<uint32_t>(bits));
  Store32(h + bmp::CompressionAt, compression);
  Store32(h + bmp::ImageSizeAt, static_cast<uint32_t>(file.size() - dataOffset));

  std::FILE* out = CreateNewFile(path);
  if (!out) return false;
  const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  return CloseNewFile(out, path, written);
}

}  // namespace kwz
