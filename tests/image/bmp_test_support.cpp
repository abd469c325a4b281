/*
 * Helpers for the BMP tests. BmpFile::Bytes serializes a minimal BMP with a 54-byte header, and
 * PixelValue and SetPixelValue address one pixel of a record in any packing. RecordToRgb and
 * RecordToRgba flatten records for comparison, and PnmToRgb parses netpbm output into the same
 * RgbImage form. MakeTestImage fills a record from a seeded generator, alternating rows of runs
 * with rows of noise so that encoders meet both.
 */
#include "image/bmp_test_support.h"

#include <cstring>
#include <random>
#include <sstream>
#include <stdexcept>

#include "test_util.h"

namespace kwz::test {

namespace {

void SetPixelValue(ImageRecord& image, uint32_t x, uint32_t y, uint32_t v) {
  uint8_t* row = image.row(y);
  const int bits = image.bitsPerPixel();
  if (bits > 4) {
    row[x] = static_cast<uint8_t>(v);
    return;
  }
  const bool packed = (image.layout() & PackedFlag) != 0;
  // Pixels above 4 bits take a byte each. Unpacked records and 3-bit pixels take a nibble, and
  // packed 1-, 2- and 4-bit pixels take their own width, with the first pixel in the high bits.
  // For example, packed 1-bit x = 10 is bit 10, so byte 1 with shift 8 - 1 - 2 = 5.
  const unsigned unit = !packed || bits == 3 ? 4 : static_cast<unsigned>(bits);
  const uint32_t bit = x * unit;
  const unsigned shift = 8 - unit - (bit & 7);
  const uint8_t mask = static_cast<uint8_t>(((1u << unit) - 1) << shift);
  row[bit >> 3] = static_cast<uint8_t>((row[bit >> 3] & ~mask) | ((v << shift) & mask));
}

}  // namespace

std::string BmpFile::Bytes() const {
  // The 54 bytes hold a 14-byte file header and a 40-byte info header. Fields not written below
  // stay zero.
  std::string s(54, '\0');
  s[0] = 'B';
  s[1] = 'M';
  // Pixel data starts right after however many palette bytes are stored, whatever coloursUsed
  // says.
  const uint32_t offset = static_cast<uint32_t>(54 + palette.size());
  PutLittleEndian(s, 2, static_cast<uint32_t>(offset + data.size()), 4);
  PutLittleEndian(s, 10, offset, 4);
  PutLittleEndian(s, 14, headerSize, 4);
  PutLittleEndian(s, 18, static_cast<uint32_t>(width), 4);
  PutLittleEndian(s, 22, static_cast<uint32_t>(height), 4);
  PutLittleEndian(s, 26, planes, 2);
  PutLittleEndian(s, 28, bits, 2);
  PutLittleEndian(s, 30, compression, 4);
  PutLittleEndian(s, 34, static_cast<uint32_t>(data.size()), 4);
  PutLittleEndian(s, 46, coloursUsed, 4);
  s.append(palette.begin(), palette.end());
  s.append(data.begin(), data.end());
  return s;
}

uint32_t PixelValue(const ImageRecord& image, uint32_t x, uint32_t y) {
  const uint8_t* row = image.row(y);
  const int bits = image.bitsPerPixel();
  if (bits > 4) return row[x];
  const bool packed = (image.layout() & PackedFlag) != 0;
  const unsigned unit = !packed || bits == 3 ? 4 : static_cast<unsigned>(bits);
  const uint32_t bit = x * unit;
  // This reads the same unit and shift that SetPixelValue writes.
  return (row[bit >> 3] >> (8 - unit - (bit & 7))) & ((1u << unit) - 1);
}

RgbImage RecordToRgb(const ImageRecord& image) {
  RgbImage out{image.width(), image.height(), {}};
  const int bits = image.bitsPerPixel();
  for (uint32_t y = 0; y < image.height(); ++y) {
    for (uint32_t x = 0; x < image.width(); ++x) {
      uint8_t b = 0, g = 0, r = 0;
      if (bits <= 8) {
        const uint32_t v = PixelValue(image, x, y);
        if (image.isGrey()) {
          // Grey values are scaled by 256 >> bits. For example, at 4 bits, 15 becomes 240, and
          // 8-bit values pass unchanged. Palette entries are stored B, G, R, and other records of
          // 8 bits or fewer come out black.
          b = g = r = static_cast<uint8_t>(v * (256u >> bits));
        } else if (image.hasPalette()) {
          const uint8_t* entry = image.palette() + 3 * v;
          b = entry[0];
          g = entry[1];
          r = entry[2];
        }
      } else if (bits == 24 || bits == 32) {
        const uint8_t* p = image.row(y) + x * static_cast<uint32_t>(bits / 8);
        b = p[0];
        g = p[1];
        r = p[2];
      } else {
        throw std::invalid_argument("no RGB form for this depth");
      }
      out.rgb.insert(out.rgb.end(), {r, g, b});
    }
  }
  return out;
}

std::string RecordToRgba(const ImageRecord& image) {
  std::string out;
  const int bits = image.bitsPerPixel();
  if (bits == 16) {
    // Widening to 8 bits repeats the top bits of a 5-bit channel in the low bits, so 31 becomes
    // 255 and 16 becomes 132.
    const auto widen = [](uint32_t v) { return static_cast<char>((v << 3) | (v >> 2)); };
    for (uint32_t y = 0; y < image.height(); ++y) {
      for (uint32_t x = 0; x < image.width(); ++x) {
        const uint8_t* p = image.row(y) + 2 * x;
        const uint32_t v = p[0] | (p[1] << 8);
        // Channels are taken from bits 10, 5 and 0 in that order, with alpha always 255.
        out += {widen((v >> 10) & 31), widen((v >> 5) & 31), widen(v & 31), '\xFF'};
      }
    }
    return out;
  }
  const RgbImage rgb = RecordToRgb(image);
  for (size_t i = 0; i < rgb.rgb.size() / 3; ++i) {
    out.append(reinterpret_cast<const char*>(&rgb.rgb[3 * i]), 3);
    const uint32_t x = static_cast<uint32_t>(i % image.width());
    const uint32_t y = static_cast<uint32_t>(i / image.width());
    // Only 32-bit records carry their own alpha, in the fourth byte of each pixel, and every other
    // depth gets 255.
    out += bits == 32 ? static_cast<char>(image.row(y)[4 * x + 3]) : '\xFF';
  }
  return out;
}

RgbImage PnmToRgb(const std::string& pnm) {
  std::istringstream in(pnm);
  std::string magic;
  RgbImage out;
  int maxval = 1;
  in >> magic >> out.width >> out.height;
  if (magic != "P4") in >> maxval;
  // This consumes the single whitespace byte between the header and the binary body.
  in.get();
  if (!in || (maxval != 255 && magic != "P4")) throw std::runtime_error("unexpected PNM header");
  const std::string body = pnm.substr(static_cast<size_t>(in.tellg()));
  const size_t pixels = static_cast<size_t>(out.width) * static_cast<size_t>(out.height);
  const size_t pbmRow = (static_cast<size_t>(out.width) + 7) / 8;
  for (size_t i = 0; i < pixels; ++i) {
    uint8_t r, g, b;
    if (magic == "P6") {
      r = static_cast<uint8_t>(body.at(3 * i));
      g = static_cast<uint8_t>(body.at(3 * i + 1));
      b = static_cast<uint8_t>(body.at(3 * i + 2));
    } else if (magic == "P5") {
      r = g = b = static_cast<uint8_t>(body.at(i));
    } else if (magic == "P4") {
      const size_t x = i % static_cast<size_t>(out.width), y = i / static_cast<size_t>(out.width);
      // PBM rows are padded to whole bytes, the first pixel is the high bit, and a set bit means
      // black.
      const bool black = (static_cast<uint8_t>(body.at(y * pbmRow + x / 8)) >> (7 - x % 8)) & 1;
      r = g = b = black ? 0 : 255;
    } else {
      throw std::runtime_error("unexpected PNM type " + magic);
    }
    out.rgb.insert(out.rgb.end(), {r, g, b});
  }
  return out;
}

std::unique_ptr<ImageRecord> MakeTestImage(int width, int height, int bits, Colours colours,
                                           bool packed, uint32_t seed) {
  auto image = AllocImage(width, height, bits, colours == Colours::Palette, packed);
  if (!image) throw std::invalid_argument("bad test geometry");
  std::memset(image->pixels(), 0, image->dataSize());
  // Grey is marked only by a format flag, so RecordToRgb then scales values instead of reading a
  // palette.
  if (colours == Colours::Grey) image->setFormat(static_cast<uint8_t>(image->format() | GreyFlag));
  std::mt19937 rng(seed);
  if (image->hasPalette()) {
    for (size_t i = 0; i < image->paletteBytes(); ++i)
      image->palette()[i] = static_cast<uint8_t>(rng());
  }
  const int bytesPerPixel = (bits + 7) / 8;
  // Values are masked to the depth up to 8 bits. Wider pixels take a byte at a time.
  const uint32_t valueMask = bits >= 8 ? 0xFF : (1u << bits) - 1;
  for (uint32_t y = 0; y < image->height(); ++y) {
    const bool runs = y % 2 == 0;
    uint32_t value = static_cast<uint32_t>(rng()) & valueMask;
    for (uint32_t x = 0; x < image->width(); ++x) {
      // Even rows change value every 23 pixels, so they hold runs, and odd rows draw a new value
      // for every pixel.
      if (!runs || x % 23 == 0) value = static_cast<uint32_t>(rng()) & valueMask;
      if (bits <= 8) {
        SetPixelValue(*image, x, y, value);
      } else {
        uint8_t* p = image->row(y) + x * static_cast<uint32_t>(bytesPerPixel);
        for (int k = 0; k < bytesPerPixel; ++k) {
          // In run rows, a wide pixel's bytes are value + k, so neighbouring pixels repeat
          // exactly, while noise rows draw each byte.
          p[k] = static_cast<uint8_t>(runs ? value + static_cast<uint32_t>(k) : rng());
        }
      }
    }
  }
  return image;
}

}  // namespace kwz::test
