/*
 * Tests for WriteBmp. Each test builds an ImageRecord, writes it with WriteAndLoad and checks
 * header fields of the written bytes at their BMP offsets through Written. Most tests then read
 * the file back with ReadBmp and compare it with ExpectSamePixels. Where bmptopnm or ImageMagick
 * is installed, the colours those tools decode are also compared with RecordToRgb or RecordToRgba.
 * Separate tests pin down when run-length coding is chosen, the exact RLE8 bytes, RLE4 row
 * lengths, palette entries, row padding, the 5-bit layout and failure to create a file.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include <cstring>
#include <random>

#include "image/bmp.h"
#include "image/bmp_test_support.h"
#include "platform/byte_order.h"
#include "test_util.h"

namespace kwz {
namespace {

using test::Colours;

// Holds the whole written file with readers for its header. Offsets count from the start of the
// file, so the 40-byte info header begins at 14, bits per pixel sit at 28, compression at 30 and
// image size at 34.
struct Written {
  std::string bytes;
  uint32_t U32(size_t at) const {
    return Load32(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
  }
  uint16_t U16(size_t at) const {
    return Load16(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
  }
  uint32_t compression() const { return U32(30); }
  uint32_t imageSize() const { return U32(34); }
  // Uses at(), so an offset past the end throws std::out_of_range instead of reading outside the
  // string.
  uint8_t Byte(size_t at) const { return static_cast<uint8_t>(bytes.at(at)); }
};

Written WriteAndLoad(const ImageRecord& image, const std::string& path, bool pack) {
  std::remove((path).c_str());  // writers never replace a file
  EXPECT_TRUE(WriteBmp(image, path, pack));
  // The bytes are read back from disk, so the checks see exactly what WriteBmp stored.
  return {test::ReadFileBytes(path)};
}

// The palette a record should read back with: its own, the grey ramp, or zeros.
std::vector<uint8_t> ExpectedPalette(const ImageRecord& image) {
  // Three bytes per index value: 3 << bits gives 48 bytes at 4 bits and 768 at 8. The vector
  // starts zeroed, so a record with neither grey flag nor palette expects all zeros.
  std::vector<uint8_t> palette(size_t{3} << image.bitsPerPixel(), 0);
  if (image.isGrey()) {
    MakeGreyPalette(image.bitsPerPixel(), palette.data());
  } else if (image.hasPalette()) {
    std::memcpy(palette.data(), image.palette(), palette.size());
  }
  return palette;
}

void ExpectSamePixels(const ImageRecord& expected, const ImageRecord& actual) {
  ASSERT_EQ(actual.width(), expected.width());
  ASSERT_EQ(actual.height(), expected.height());
  ASSERT_EQ(actual.bitsPerPixel(), expected.bitsPerPixel());
  // At 8 bits or less, values are compared pixel by pixel through PixelValue, so a packed record
  // equals an unpacked one read back despite different row layouts. Deeper records must match byte
  // for byte over dataSize.
  if (expected.bitsPerPixel() <= 8) {
    for (uint32_t y = 0; y < expected.height(); ++y) {
      for (uint32_t x = 0; x < expected.width(); ++x) {
        ASSERT_EQ(test::PixelValue(actual, x, y), test::PixelValue(expected, x, y))
            << "at " << x << "," << y;
      }
    }
    ASSERT_TRUE(actual.hasPalette());
    const std::vector<uint8_t> palette = ExpectedPalette(expected);
    EXPECT_EQ(std::vector<uint8_t>(actual.palette(), actual.palette() + palette.size()), palette);
  } else {
    EXPECT_EQ(0, std::memcmp(actual.pixels(), expected.pixels(), expected.dataSize()));
  }
}

// Every depth, colour kind and layout survives writing, plain and with RLE;
// netpbm sees the same colours in both forms.
TEST(BmpWriter, RoundTripsThroughOurReaderAndNetpbm) {
  const bool netpbm = test::HaveTool("bmptopnm");
  test::TempDir dir;
  for (int bits : {1, 4, 5, 8, 24, 32}) {
    for (Colours colours : {Colours::Grey, Colours::Palette, Colours::Plain}) {
      // Grey and palette records exist only up to 8 bits.
      if (bits > 8 && colours != Colours::Plain) continue;
      for (bool packedRecord : {true, false}) {
        // Unpacked records are tried only at 1 and 4 bits. From 5 bits up a pixel takes a whole
        // byte either way, as the ImageRecordTest geometry cases show.
        if (bits > 4 && !packedRecord) continue;
        for (bool pack : {false, true}) {
          for (int width : {1, 7, 61}) {
            SCOPED_TRACE(testing::Message()
                         << bits << " bits, colours " << static_cast<int>(colours)
                         << ", packed record " << packedRecord << ", pack " << pack << ", width "
                         << width);
            auto image = test::MakeTestImage(width, 9, bits, colours, packedRecord, 99);
            const std::string path = dir / "out.bmp";
            const Written file = WriteAndLoad(*image, path, pack);
            EXPECT_EQ(file.U16(28), bits);
            // Wide images have enough runs for RLE to win; 32-bit pixels with
            // alpha are bit fields with an alpha mask.
            const bool rle = pack && (bits == 4 || bits == 8) && width == 61;
            // 1 is RLE8, 2 is RLE4, 3 is bit fields (expected for every 32-bit image) and 0 is
            // uncompressed. For example, 4 bits with pack at width 61 expects 2, while the same at
            // width 7 expects 0.
            EXPECT_EQ(file.compression(), rle ? (bits == 4 ? 2u : 1u) : bits == 32 ? 3u : 0u);
            EXPECT_EQ(file.U32(2), file.bytes.size());
            // The data offset at 10 plus the image size must reach exactly the end of the file:
            // the pixel data come last, and the stored size counts every padding byte and escape.
            EXPECT_EQ(file.U32(10) + file.imageSize(), file.bytes.size());

            auto read = ReadBmp(path);
            ASSERT_NE(read, nullptr);
            ExpectSamePixels(*image, *read);
            // bmptopnm has no 5-bit reader, and it turns every 1-bit file into
            // black and white, which an all-zero palette cannot be.
            const bool netpbmShows = bits != 5 && !(bits == 1 && colours == Colours::Plain);
            if (netpbm && netpbmShows) {
              EXPECT_EQ(test::PnmToRgb(test::ToolOutput({"bmptopnm", path})),
                        test::RecordToRgb(*image));
            }
          }
        }
      }
    }
  }
}

TEST(BmpWriter, OneColourRle8TakesTwoBytesPer255Pixels) {
  test::TempDir dir;
  auto image = AllocImage(600, 3, 8, true, true);
  // Every byte is 17 (0x11), so each 600-pixel row is one long run of a single value.
  std::memset(image->pixels(), 17, image->dataSize());
  const Written rle = WriteAndLoad(*image, dir / "rle.bmp", true);
  EXPECT_EQ(rle.compression(), 1u);
  // Per row: runs of 255, 255 and 90 pixels, then end of line; end of bitmap.
  EXPECT_EQ(rle.imageSize(), 3u * (3 * 2 + 2) + 2);
  const size_t data = rle.U32(10);
  // The first row as stored: count/value pairs for 255, 255 and 90 (0x5A) pixels of 0x11, then the
  // 00 00 end-of-line escape.
  EXPECT_EQ(rle.bytes.substr(data, 8), std::string("\xFF\x11\xFF\x11\x5A\x11\x00\x00", 8));
  // The file ends with the 00 01 end-of-bitmap escape.
  EXPECT_EQ(rle.bytes.substr(rle.bytes.size() - 2), std::string("\x00\x01", 2));

  const Written plain = WriteAndLoad(*image, dir / "plain.bmp", false);
  EXPECT_EQ(plain.compression(), 0u);
  // Plain rows of 600 bytes are already a multiple of four, so there is no padding: 3 rows give
  // 1800 bytes.
  EXPECT_EQ(plain.imageSize(), 600u * 3);
}

TEST(BmpWriter, NoiseStaysUncompressed) {
  test::TempDir dir;
  auto image = AllocImage(64, 64, 8, true, true);
  std::mt19937 rng(5);
  // Bytes from a fixed-seed generator leave no runs worth coding, so the writer stores them plain
  // even with pack set; 64-byte rows need no padding.
  for (uint32_t i = 0; i < image->dataSize(); ++i) image->pixels()[i] = static_cast<uint8_t>(rng());
  const Written file = WriteAndLoad(*image, dir / "noise.bmp", true);
  EXPECT_EQ(file.compression(), 0u);
  EXPECT_EQ(file.imageSize(), 64u * 64);
}

TEST(BmpWriter, PaletteIsGreyRampOwnPaletteOrZeros) {
  test::TempDir dir;
  for (int bits : {4, 8}) {
    auto grey = test::MakeTestImage(4, 2, bits, Colours::Grey, true, 1);
    const Written file = WriteAndLoad(*grey, dir / "grey.bmp", false);
    // The data start after the 54 header bytes and one 4-byte entry per index: 16 entries at 4
    // bits give offset 118, and 256 entries at 8 bits give 1078.
    EXPECT_EQ(file.U32(10), 54u + (4u << bits));
    const int last = (1 << bits) - 1;
    // The ramp's last level is last * (256 >> bits): 15 * 16 = 240 at 4 bits and 255 * 1 = 255 at
    // 8 bits. The file holds it as three equal bytes and a zero.
    const uint8_t g = static_cast<uint8_t>(last * (256 >> bits));
    EXPECT_EQ(file.bytes.substr(54 + 4 * static_cast<size_t>(last), 4),
              std::string({static_cast<char>(g), static_cast<char>(g), static_cast<char>(g), 0}));
  }
  auto plain = test::MakeTestImage(4, 2, 8, Colours::Plain, true, 1);
  const Written file = WriteAndLoad(*plain, dir / "plain.bmp", false);
  EXPECT_EQ(file.bytes.substr(54, 1024), std::string(1024, '\0'));

  auto coloured = test::MakeTestImage(4, 2, 8, Colours::Palette, true, 1);
  // Entry 9 gets three distinct bytes so their order can be traced: the file entry holds the
  // record's bytes in the same order, then a zero.
  coloured->palette()[3 * 9 + 0] = 1;
  coloured->palette()[3 * 9 + 1] = 2;
  coloured->palette()[3 * 9 + 2] = 3;
  const Written withPalette = WriteAndLoad(*coloured, dir / "palette.bmp", false);
  EXPECT_EQ(withPalette.bytes.substr(54 + 4 * 9, 4), std::string("\x01\x02\x03\x00", 4));
}

TEST(BmpWriter, Width5At4BitsPadsRowsToFourBytes) {
  test::TempDir dir;
  auto image = AllocImage(5, 2, 4, true, true);
  // Five 4-bit pixels take 3 bytes in the record; the low nibble of the third byte holds no pixel.
  ASSERT_EQ(image->rowBytes(), 3u);
  const uint8_t pixels[] = {0x12, 0x34, 0x50, 0x67, 0x89, 0xA0};
  std::memcpy(image->pixels(), pixels, sizeof pixels);
  const Written file = WriteAndLoad(*image, dir / "w5.bmp", false);
  EXPECT_EQ(file.imageSize(), 8u);
  // File rows are padded to four bytes and stored bottom row first: the record's second row 67 89
  // A0 comes before its first, each row followed by one zero byte.
  EXPECT_EQ(file.bytes.substr(file.U32(10)), std::string("\x67\x89\xA0\x00\x12\x34\x50\x00", 8));
}

// Pixels each row of run-length data codes, read from the file: runs,
// absolute runs and deltas up to the end-of-line escape.
std::vector<uint32_t> CodedRowLengths(const Written& file) {
  std::vector<uint32_t> rows;
  uint32_t x = 0;
  // Walks the two-byte codes from the data offset. x counts the pixels of the current row, and
  // only rows closed by an end-of-line escape are returned.
  for (size_t at = file.U32(10); at + 1 < file.bytes.size();) {
    const uint8_t count = file.Byte(at);
    const uint8_t value = file.Byte(at + 1);
    at += 2;
    if (count > 0) {
      x += count;
    } else if (value == 0) {
      rows.push_back(x);
      x = 0;
    } else if (value == 1) {
      break;
    } else if (value == 2) {
      x += file.Byte(at);
      at += 2;
    } else {
      x += value;
      const size_t bytes = file.compression() == 2 ? (value + 1u) / 2 : value;
      at += (bytes + 1) & ~size_t{1};
    }
  }
  return rows;
}

// RLE4 rows code exactly the image's width: at an odd width the spare
// nibble of the last byte is no pixel. Readers then see the pixels as they are.
TEST(BmpWriter, Rle4RowsCodeExactlyTheWidth) {
  test::TempDir dir;
  // Odd widths leave a spare nibble in the last byte, and widths over 255 need more than one code
  // per row.
  for (int width : {21, 61, 255, 257, 301}) {
    SCOPED_TRACE(width);
    // Runs of ten pixels, so that run-length coding wins.
    auto image = AllocImage(width, 7, 4, true, true);
    std::memset(image->pixels(), 0, image->dataSize());
    for (uint32_t y = 0; y < 7; ++y) {
      for (uint32_t x = 0; x < image->width(); ++x) {
        // The value changes every ten pixels and shifts by one per row, wrapping at 16. Even x
        // goes into the high nibble and odd x into the low one.
        const uint8_t v = static_cast<uint8_t>((x / 10 + y) % 16);
        image->row(y)[x / 2] |= static_cast<uint8_t>(x % 2 ? v : v << 4);
      }
    }
    // Bytes i * 5 make entries that are not a grey ramp, so the record keeps its own palette.
    for (size_t i = 0; i < image->paletteBytes(); ++i) {
      image->palette()[i] = static_cast<uint8_t>(i * 5);
    }
    const Written file = WriteAndLoad(*image, dir / "r.bmp", true);
    ASSERT_EQ(file.compression(), 2u);
    EXPECT_EQ(CodedRowLengths(file), std::vector<uint32_t>(7, static_cast<uint32_t>(width)));
    auto back = ReadBmp(dir / "r.bmp");
    ASSERT_NE(back, nullptr);
    ExpectSamePixels(*image, *back);
    if (test::HaveImageMagick()) {
      EXPECT_EQ(test::ImageMagickRgba(dir / "r.bmp"), test::RecordToRgba(*image));
    }
  }
}

TEST(BmpWriter, FiveBitRecordUsesOneBytePerPixel) {
  test::TempDir dir;
  auto image = test::MakeTestImage(3, 2, 5, Colours::Grey, true, 8);
  const Written file = WriteAndLoad(*image, dir / "five.bmp", true);
  EXPECT_EQ(file.U16(28), 5);
  EXPECT_EQ(file.compression(), 0u);
  // 5 bits give 32 palette entries of 4 bytes each: 54 + 128 = 182.
  EXPECT_EQ(file.U32(10), 54u + 32 * 4);
  // One byte per pixel: 3-byte rows are padded to 4, and two rows give 8.
  EXPECT_EQ(file.imageSize(), 2u * 4);
  auto read = ReadBmp(dir / "five.bmp");
  ASSERT_NE(read, nullptr);
  ExpectSamePixels(*image, *read);
}

TEST(BmpWriter, FailsWhenTheFileCannotBeCreated) {
  test::TempDir dir;
  auto image = test::MakeTestImage(3, 2, 8, Colours::Grey, true, 8);
  // First a parent directory that does not exist, then a path that is itself a directory; both
  // writes must return false.
  EXPECT_FALSE(WriteBmp(*image, dir / "no/such/dir.bmp", false));
  EXPECT_FALSE(WriteBmp(*image, dir.path(), false));
}

}  // namespace
}  // namespace kwz
