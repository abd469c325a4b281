#include <cstdio>
#include <cstring>
#include <vector>

#include "image/tga.h"
#include "image/tga_format.h"
#include "image/tga_rle.h"
#include "platform/file_open.h"

namespace kwz {

namespace {

// Row y with one byte per pixel for records of 4 bits or less, packed
// (fields of the depth, 3 taking 4 bits) or unpacked (one pixel per nibble).
const uint8_t* ExpandedRow(const ImageRecord& image, uint32_t y, std::vector<uint8_t>& scratch) {
  const int bits = image.bitsPerPixel();
  const bool packed = (image.layout() & PackedFlag) != 0;
  const unsigned field = !packed || bits == 3 ? 4 : static_cast<unsigned>(bits);
  const uint8_t mask = static_cast<uint8_t>((1u << field) - 1);
  const uint8_t* src = image.row(y);
  scratch.resize(image.width());
  for (uint32_t x = 0; x < image.width(); ++x) {
    const uint32_t bit = x * field;
    scratch[x] = static_cast<uint8_t>((src[bit >> 3] >> (8 - field - (bit & 7))) & mask);
  }
  return scratch.data();
}

// Appends every row run-length coded unless the result saves no more than a
// ninth of the plain size; returns whether the coded form was kept.
bool AppendEncodedRows(const ImageRecord& image, unsigned pixelBytes, std::vector<uint8_t>& out) {
  const size_t start = out.size();
  const uint64_t plainSize = uint64_t{image.height()} * image.width() * pixelBytes;
  std::vector<uint8_t> scratch;
  for (uint32_t y = 0; y < image.height(); ++y) {
    const uint8_t* row = image.bitsPerPixel() < 5 ? ExpandedRow(image, y, scratch) : image.row(y);
    EncodeTgaRow(row, image.width(), pixelBytes, out);
    if (9 * uint64_t{out.size() - start} >= 8 * plainSize) {
      out.resize(start);
      return false;
    }
  }
  return true;
}

void AppendPlainRows(const ImageRecord& image, unsigned pixelBytes, std::vector<uint8_t>& out) {
  const size_t rowSize = size_t{image.width()} * pixelBytes;
  std::vector<uint8_t> scratch;
  for (uint32_t y = 0; y < image.height(); ++y) {
    const uint8_t* row = image.bitsPerPixel() < 5 ? ExpandedRow(image, y, scratch) : image.row(y);
    out.insert(out.end(), row, row + rowSize);
  }
}

}  // namespace

bool WriteTga(const ImageRecord& image, const std::string& path, bool pack) {
  const int bits = image.bitsPerPixel();
  // Grey levels mean something for 8 bits or less; deeper grey records are
  // written as the colour words they hold.
  const bool grey = image.isGrey() && bits <= 8;
  uint8_t type;
  std::vector<uint8_t> map;
  if (grey && bits == 8) {
    type = tga::TypeGrey;
  } else if (grey) {
    type = tga::TypeMapped;
    map.resize(size_t{3} << bits);
    MakeGreyPalette(bits, map.data());
  } else if (bits > 8) {
    type = tga::TypeTrueColour;
  } else {
    type = tga::TypeMapped;
    if (image.hasPalette()) map.assign(image.palette(), image.palette() + (size_t{3} << bits));
  }
  // Pixels of 8 bits or less take one byte each, wider ones the record's size.
  const unsigned pixelBytes = bits <= 8 ? 1 : static_cast<unsigned>(image.bytesPerPixel());

  // The colour map, then the pixels.
  std::vector<uint8_t> body = map;
  const bool encoded = pack && AppendEncodedRows(image, pixelBytes, body);
  if (encoded) {
    type = static_cast<uint8_t>(type + tga::RleTypeOffset);
  } else {
    AppendPlainRows(image, pixelBytes, body);
  }

  uint8_t h[tga::HeaderSize] = {};
  h[tga::MapTypeAt] = map.empty() ? 0 : 1;
  h[tga::ImageTypeAt] = type;
  Store16(h + tga::MapLengthAt, static_cast<uint32_t>(map.size() / 3));
  h[tga::MapEntryBitsAt] = tga::MapEntryBits;
  Store16(h + tga::XOriginAt, image.left());
  Store16(h + tga::YOriginAt, image.top() != 0 ? image.top() + image.height() - 1u : 0u);
  Store16(h + tga::WidthAt, image.width());
  Store16(h + tga::HeightAt, image.height());
  h[tga::DepthAt] = static_cast<uint8_t>(bits < 5 ? 8 : bits);
  h[tga::DescriptorAt] = tga::TopDown;

  std::FILE* out = CreateNewFile(path);
  if (!out) return false;
  const bool written = std::fwrite(h, 1, sizeof h, out) == sizeof h &&
                       std::fwrite(body.data(), 1, body.size(), out) == body.size();
  return CloseNewFile(out, path, written);
}

}  // namespace kwz
