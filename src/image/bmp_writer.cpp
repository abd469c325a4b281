#include <cstdio>
#include <cstring>
#include <vector>

#include "image/bmp.h"
#include "image/bmp_format.h"
#include "image/bmp_metadata.h"
#include "image/bmp_rle.h"
#include "image/profile_density.h"
#include "image/source_metadata.h"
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
  const int bits = image.bitsPerPixel();
  // Counts are in pixels: RLE4 codes exactly the row's width.
  const uint32_t pixels = bits == 4 ? image.width() : rowBytes;
  for (uint32_t r = image.height(); r-- > 0;) {
    EncodeBmpRleRow(BitmapRow(image, r, rowBytes, scratch), pixels, bits, out);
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

// True when a 32-bit record's fourth bytes hold alpha: not all 0, which is
// the unused byte of most 32-bit bitmaps.
bool HasAlpha(const ImageRecord& image) {
  if (image.bitsPerPixel() != 32) return false;
  const uint8_t* p = image.pixels();
  for (uint32_t i = 3; i < image.dataSize(); i += 4) {
    if (p[i] != 0) return true;
  }
  return false;
}

// What the bitmap carries beside its pixels, from the record's block: a
// bitmap's own, or a PNG's profile and density. False for a damaged block.
bool ColourInfoOf(const AttachedBlock* metadata, BmpColourInfo& colour) {
  colour = BmpColourInfo{};
  if (metadata && !IsSourceMetadata(*metadata)) return false;
  if (metadata && metadata->tag == BmpMetadataTag) return ParseBmpMetadata(*metadata, colour);
  ProfileAndDensity extras;
  if (!ProfileAndDensityOf(metadata, extras)) return false;
  colour.density[0] = extras.pixelsPerMetre[0];
  colour.density[1] = extras.pixelsPerMetre[1];
  if (!extras.profile.empty()) {
    Store32(colour.colourSpace, bmp::ColourSpaceEmbedded);
    colour.intent = bmp::IntentImages;
    colour.profile = std::move(extras.profile);
  }
  return true;
}

// The fields of a version 5 header past the 40 bytes: alpha and colour
// masks for bit fields, the colour space (the profile's, else sRGB), the
// intent and the profile's place, which follows the pixel data.
void FillVersion5(uint8_t* h, const BmpColourInfo& colour, bool alpha, uint32_t profileAt) {
  if (alpha) {
    Store32(h + bmp::MasksAt, 0x00FF0000);
    Store32(h + bmp::MasksAt + 4, 0x0000FF00);
    Store32(h + bmp::MasksAt + 8, 0x000000FF);
    Store32(h + bmp::MasksAt + 12, 0xFF000000);
  }
  const bool profile = colour.embeddedProfile() || colour.linkedProfile();
  if (profile) {
    std::memcpy(h + bmp::ColourSpaceAt, colour.colourSpace, bmp::ColourSpaceSize);
    Store32(h + bmp::ProfileOffsetAt, profileAt - static_cast<uint32_t>(bmp::FileHeaderSize));
    Store32(h + bmp::ProfileSizeAt, static_cast<uint32_t>(colour.profile.size()));
  } else {
    Store32(h + bmp::ColourSpaceAt, bmp::ColourSpaceSrgb);
  }
  Store32(h + bmp::IntentAt, profile && colour.intent != 0 ? colour.intent : bmp::IntentImages);
}

}  // namespace

bool WriteBmpWithMetadata(const ImageRecord& image, const AttachedBlock* metadata,
                          const std::string& path, bool pack) {
  BmpColourInfo colour;
  if (!ColourInfoOf(metadata, colour)) return false;
  const int bits = image.bitsPerPixel();
  ImageHeader geometry;
  if (!SetImageGeometry(geometry, image.width(), image.height(), bits, true)) return false;
  const uint32_t rowBytes = geometry.rowBytes;
  const uint64_t dataSize = geometry.dataSize;

  // Alpha needs bit fields with an alpha mask, a profile a version 5
  // header; anything else keeps the 40-byte header, density included.
  const bool alpha = HasAlpha(image);
  const bool profile = colour.embeddedProfile() || colour.linkedProfile();
  const size_t infoSize = alpha || profile ? bmp::V5HeaderSize : bmp::InfoHeaderSize;
  std::vector<uint8_t> file(bmp::FileHeaderSize + infoSize, 0);
  if (bits <= 8) AppendPalette(image, file);
  const size_t dataOffset = file.size();

  uint32_t compression = alpha ? bmp::CompressionBitFields : bmp::CompressionNone;
  if (pack && (bits == 4 || bits == 8)) {
    if (AppendRle(image, rowBytes, dataSize, file)) {
      compression = bits == 4 ? bmp::CompressionRle4 : bmp::CompressionRle8;
    } else {
      file.resize(dataOffset);
    }
  }
  if (compression == bmp::CompressionNone || compression == bmp::CompressionBitFields) {
    if (dataOffset + bmp::PaddedRowBytes(rowBytes) * image.height() > 0xFFFFFFFFu) return false;
    file.reserve(dataOffset + bmp::PaddedRowBytes(rowBytes) * image.height());
    AppendRows(image, rowBytes, file);
  }
  const size_t dataEnd = file.size();
  if (profile) {
    if (file.size() + colour.profile.size() > 0xFFFFFFFFu) return false;
    file.insert(file.end(), colour.profile.begin(), colour.profile.end());
  }

  uint8_t* h = file.data();
  h[bmp::SignatureAt] = 'B';
  h[bmp::SignatureAt + 1] = 'M';
  Store32(h + bmp::FileSizeAt, static_cast<uint32_t>(file.size()));
  Store32(h + bmp::DataOffsetAt, static_cast<uint32_t>(dataOffset));
  Store32(h + bmp::HeaderSizeAt, static_cast<uint32_t>(infoSize));
  Store32(h + bmp::WidthAt, image.width());
  Store32(h + bmp::HeightAt, image.height());
  Store16(h + bmp::PlanesAt, 1);
  Store16(h + bmp::BitsAt, static_cast<uint32_t>(bits));
  Store32(h + bmp::CompressionAt, compression);
  Store32(h + bmp::ImageSizeAt, static_cast<uint32_t>(dataEnd - dataOffset));
  Store32(h + bmp::XDensityAt, colour.density[0]);
  Store32(h + bmp::YDensityAt, colour.density[1]);
  if (infoSize == bmp::V5HeaderSize) FillVersion5(h, colour, alpha, static_cast<uint32_t>(dataEnd));

  std::FILE* out = CreateNewFile(path);
  if (!out) return false;
  const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  return CloseNewFile(out, path, written);
}

bool WriteBmp(const ImageRecord& image, const std::string& path, bool pack) {
  return WriteBmpWithMetadata(image, nullptr, path, pack);
}

}  // namespace kwz
