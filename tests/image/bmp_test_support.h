// Helpers for the BMP tests: hand-made bitmap files, test images, and pixels
// expanded to RGB so that records can be compared with what netpbm decodes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/image_record.h"

namespace kwz::test {

// A bitmap file put together field by field, for inputs the writer never makes.
struct BmpFile {
  int32_t width = 1;
  int32_t height = 1;
  uint16_t bits = 8;
  uint32_t compression = 0;
  uint32_t coloursUsed = 0;
  uint32_t headerSize = 40;
  uint16_t planes = 1;
  std::vector<uint8_t> palette;  // stored 4-byte entries
  std::vector<uint8_t> data;     // pixel data as stored

  std::string Bytes() const;
};

// Pixel value at (x, y) for any layout of 8 bits or less, packed or not.
uint32_t PixelValue(const ImageRecord& image, uint32_t x, uint32_t y);

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // red, green, blue per pixel, rows top to bottom
  bool operator==(const RgbImage&) const = default;
};

// The colours a bitmap written from this record shows: palette entries, the
// grey ramp, black for plain indices (written with an all-zero palette), or
// the blue, green, red bytes of 24 and 32-bit pixels.
RgbImage RecordToRgb(const ImageRecord& image);
// Red, green, blue, alpha per pixel, as ImageMagickRgba gives them: alpha
// is the fourth byte of 32-bit pixels and 255 otherwise; 16-bit pixels are
// 5-5-5 colours, each widened to 8 bits by repeating its bits.
std::string RecordToRgba(const ImageRecord& image);
// A raw PBM, PGM or PPM (maxval 255) as bmptopnm writes them.
RgbImage PnmToRgb(const std::string& pnm);

// A test image: rows alternate between long runs and noise so that both RLE
// modes are exercised; values stay below 2^bits. Palette records get a
// palette that is not a grey ramp.
enum class Colours { Grey, Palette, Plain };
std::unique_ptr<ImageRecord> MakeTestImage(int width, int height, int bits, Colours colours,
                                           bool packed, uint32_t seed);

}  // namespace kwz::test
