/*
 * Tests the BMP reader by building small files in memory with BmpFile, passing them through
 * ReadBmp, and checking the record's pixels, palette and size, or that nullptr comes back for a
 * refused file. Bundled and corpus files are compared pixel by pixel with bmptopnm output when
 * that tool is installed. The other tests cover row order, header limits, palette length, masking
 * values to the depth, clearing bits past a row's end, every truncation length and random bit
 * flips. For bit flips, the only check is that any accepted record has a consistent data size.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include <cstring>
#include <random>

#include "image/bmp.h"
#include "image/bmp_test_support.h"
#include "test_util.h"

namespace kwz {
namespace {

using test::BmpFile;
using test::Bytes;
using test::PixelBytes;

// ReadBytes wraps ReadBmp so that a test can hand it a TempDir and a byte string instead of a
// path.
const test::BytesReader ReadBytes{ReadBmp};

// A 3 x 2 8-bit bitmap with an all-zero palette, bottom row first.
BmpFile SmallBmp() {
  BmpFile f;
  f.width = 3;
  f.height = 2;
  f.bits = 8;
  f.palette = Bytes(256 * 4, 0);
  // Each 3-byte row is padded to 4 bytes, and the first stored row {4, 5, 6} is the bottom one, so
  // a record that lists the top row first reads 1 to 6.
  f.data = {4, 5, 6, 0, 1, 2, 3, 0};
  return f;
}

void ExpectSameAsNetpbm(const std::string& path) {
  SCOPED_TRACE(path);
  auto image = ReadBmp(path);
  ASSERT_NE(image, nullptr);
  // Both sides are reduced to RGB triples, so palette, grey and true-colour records compare
  // against the PNM output the same way.
  EXPECT_EQ(test::RecordToRgb(*image), test::PnmToRgb(test::ToolOutput({"bmptopnm", path})));
}

TEST(BmpReader, CorpusFilesMatchNetpbm) {
  if (!test::HaveTool("bmptopnm")) GTEST_SKIP() << "bmptopnm not installed";
  for (const char* name : {"horse1.bmp", "logo4.bmp", "logo4_rle.bmp", "logo8_rle.bmp"}) {
    ExpectSameAsNetpbm(test::DataPath(name));
  }
  const std::string dir = test::CorpusPath("formats");
  // The shared corpus is optional, and its absence skips the test only after the four bundled
  // files have been checked.
  if (dir.empty()) GTEST_SKIP() << "no shared corpus";
  int checked = 0;
  for (const std::string& name : test::ListDir(dir)) {
    if (name.size() < 4 || name.substr(name.size() - 4) != ".bmp") continue;
    ExpectSameAsNetpbm(dir + "/" + name);
    ++checked;
  }
  // A corpus directory with no .bmp file fails here, so an empty directory cannot pass unnoticed.
  EXPECT_GT(checked, 0);
}

// Needs no outside tool: the RLE4 file holds the same image as the plain one.
TEST(BmpReader, Rle4FileEqualsUncompressedFile) {
  auto plain = ReadBmp(test::DataPath("logo4.bmp"));
  auto rle = ReadBmp(test::DataPath("logo4_rle.bmp"));
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(rle, nullptr);
  EXPECT_EQ(test::RecordToRgb(*plain), test::RecordToRgb(*rle));
}

TEST(BmpReader, ReadsBottomUpAndTopDownRows) {
  test::TempDir dir;
  BmpFile f = SmallBmp();
  auto bottomUp = ReadBytes(dir, f.Bytes());
  ASSERT_NE(bottomUp, nullptr);
  EXPECT_EQ(PixelBytes(*bottomUp), (Bytes{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(bottomUp->hasPalette());

  // A negative height marks top-down storage, so the same bytes now put {4, 5, 6} on top, and the
  // record still reports a positive height.
  f.height = -2;
  auto topDown = ReadBytes(dir, f.Bytes());
  ASSERT_NE(topDown, nullptr);
  EXPECT_EQ(topDown->height(), 2);
  EXPECT_EQ(PixelBytes(*topDown), (Bytes{4, 5, 6, 1, 2, 3}));

  f.compression = 1;
  // Compression 1 is RLE8: a run of three 7s, an end-of-line pair, an absolute run of 1, 2, 3 with
  // its pad byte, and end-of-bitmap. Top-down, the first decoded row is the top row, giving 7, 7,
  // 7, 1, 2, 3.
  f.data = {3, 7, 0, 0, 0, 3, 1, 2, 3, 0, 0, 1};
  auto topDownRle = ReadBytes(dir, f.Bytes());
  ASSERT_NE(topDownRle, nullptr);
  EXPECT_EQ(PixelBytes(*topDownRle), (Bytes{7, 7, 7, 1, 2, 3}));
}

TEST(BmpReader, RefusesBadHeaders) {
  struct Case {
    const char* name;
    void (*change)(BmpFile&);
  };
  // Each case changes one field of the valid SmallBmp, testing a wrong compression or depth
  // pairing, header size, plane count, size beyond 65535 either way, depth outside 1 to 32, and a
  // palette shorter than 2^bits entries.
  const Case cases[] = {
      {"bit-field compression", [](BmpFile& f) { f.compression = 3; }},
      {"RLE8 at 4 bits",
       [](BmpFile& f) {
         f.compression = 1;
         f.bits = 4;
       }},
      {"RLE4 at 8 bits", [](BmpFile& f) { f.compression = 2; }},
      {"header size 20", [](BmpFile& f) { f.headerSize = 20; }},
      {"two planes", [](BmpFile& f) { f.planes = 2; }},
      {"width 0", [](BmpFile& f) { f.width = 0; }},
      {"negative width", [](BmpFile& f) { f.width = -3; }},
      {"width 65536", [](BmpFile& f) { f.width = 65536; }},
      {"height 0", [](BmpFile& f) { f.height = 0; }},
      {"height 65536", [](BmpFile& f) { f.height = 65536; }},
      {"height -65536", [](BmpFile& f) { f.height = -65536; }},
      {"lowest height", [](BmpFile& f) { f.height = INT32_MIN; }},
      {"0 bits", [](BmpFile& f) { f.bits = 0; }},
      {"33 bits", [](BmpFile& f) { f.bits = 33; }},
      {"short palette", [](BmpFile& f) { f.palette.resize(100); }},
  };
  test::TempDir dir;
  // The unchanged file must be accepted, so each refusal below comes from its own change alone.
  ASSERT_NE(ReadBytes(dir, SmallBmp().Bytes()), nullptr);
  for (const Case& c : cases) {
    BmpFile f = SmallBmp();
    c.change(f);
    EXPECT_EQ(ReadBytes(dir, f.Bytes()), nullptr) << c.name;
  }
  // The largest sizes are still read (RLE data that ends at once).
  for (const auto& [width, height] : {std::pair{65535, 1}, std::pair{1, -65535}}) {
    BmpFile f = SmallBmp();
    f.width = width;
    f.height = height;
    f.compression = 1;
    f.data = {0, 1};
    auto image = ReadBytes(dir, f.Bytes());
    ASSERT_NE(image, nullptr) << width << " x " << height;
    EXPECT_EQ(image->dataSize(), 65535u);
  }
  std::string wrongSignature = SmallBmp().Bytes();
  // This replaces the 'M' of the "BM" signature.
  wrongSignature[1] = 'A';
  EXPECT_EQ(ReadBytes(dir, wrongSignature), nullptr);
  EXPECT_EQ(ReadBmp(dir / "missing.bmp"), nullptr);
}

TEST(BmpReader, ColoursUsedLimitsThePaletteRead) {
  test::TempDir dir;
  BmpFile f = SmallBmp();
  // Byte i of the palette holds i / 4, so all four bytes of entry n equal n, which makes a grey
  // ramp.
  for (size_t i = 0; i < f.palette.size(); ++i) f.palette[i] = static_cast<uint8_t>(i / 4);

  // 16 entries stored: the other 240 stay zero, so it is no grey ramp.
  f.coloursUsed = 16;
  f.palette.resize(16 * 4);
  auto image = ReadBytes(dir, f.Bytes());
  ASSERT_NE(image, nullptr);
  // Record palette entries are 3 bytes each. Entry 15 came from the file, and entry 16 was never
  // read and stays zero.
  EXPECT_EQ(image->palette()[3 * 15], 15);
  EXPECT_EQ(image->palette()[3 * 16], 0);
  // PaletteToGrey keeps the palette here, because the zero entries 16 to 255 break the ramp.
  PaletteToGrey(*image);
  EXPECT_TRUE(image->hasPalette());

  // More than 2^bits: only 256 entries are read, from directly after the header.
  f = SmallBmp();
  for (size_t i = 0; i < f.palette.size(); ++i) f.palette[i] = static_cast<uint8_t>(i / 4);
  // The 1000 entries are clamped to 256, and the pixel data still starts where the header's offset
  // points, after all 256 entries.
  f.coloursUsed = 1000;
  image = ReadBytes(dir, f.Bytes());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->palette()[3 * 255 + 2], 255);
  PaletteToGrey(*image);
  EXPECT_TRUE(image->isGrey());
}

// 3-bit pixels take a nibble and 5 to 7-bit pixels a byte; values beyond
// the depth are cut to it, so that a record holds 2^bits values at most.
TEST(BmpReader, ValuesAreCutToTheDepth) {
  test::TempDir dir;
  for (const int bits : {3, 5, 6, 7}) {
    SCOPED_TRACE(testing::Message() << bits << " bits");
    BmpFile f;
    f.bits = static_cast<uint16_t>(bits);
    // Both choices give 16 bytes a row, which is a multiple of 4, so the 256 bytes hold 16 rows
    // with no padding.
    f.width = bits == 3 ? 32 : 16;  // 16 bytes a row, every byte value once
    f.height = 16;
    f.palette = Bytes(size_t{4} << bits, 0x40);
    for (int v = 0; v < 256; ++v) f.data.push_back(static_cast<uint8_t>(v));
    auto image = ReadBytes(dir, f.Bytes());
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->dataSize(), 256u);
    const uint32_t top = (1u << bits) - 1;
    for (uint32_t y = 0; y < 16; ++y) {
      for (uint32_t x = 0; x < image->width(); ++x) {
        // File row r (bottom-up) holds the bytes 16 r to 16 r + 15.
        const uint32_t byte = 16 * (15 - y) + (bits == 3 ? x / 2 : x);
        // At 3 bits, an even x takes the high nibble. For example, x = 1 on the top row reads file
        // byte 240 (0xF0) and gets its low nibble, 0.
        const uint32_t stored = bits == 3 ? (x % 2 ? byte & 15 : byte >> 4) : byte;
        // For example, at 3 bits, pixel (0, 0) is the high nibble 15 of byte 240, and the mask 7
        // cuts it to 7.
        ASSERT_EQ(test::PixelValue(*image, x, y), stored & top) << x << ", " << y;
      }
    }
  }
}

TEST(BmpReader, ClearsBitsAfterTheLastPixelOfARow) {
  test::TempDir dir;
  BmpFile f;
  f.width = 3;
  f.height = 1;
  f.bits = 1;
  f.palette = Bytes(8, 0);
  // Only the first three bits, 1, 0 and 1, of 0xBF are pixels. The reader must zero the other
  // five, giving 0xA0, while the remaining three bytes are row padding.
  f.data = {0xBF, 0xFF, 0xFF, 0xFF};
  auto image = ReadBytes(dir, f.Bytes());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(PixelBytes(*image), Bytes{0xA0});
}

// Every shorter file is refused, except that the top row's padding or the
// end-of-bitmap pair may be missing; no cut makes the reader fail badly.
TEST(BmpReader, TruncatedFilesAreRefused) {
  test::TempDir dir;
  struct Source {
    int bits;
    int width;
    bool rle;
  };
  // The sources mix plain 1-, 4- and 24-bit rows with RLE4 and RLE8 data.
  for (const Source& s : {Source{4, 13, false}, Source{4, 60, true}, Source{8, 30, true},
                          Source{1, 13, false}, Source{24, 13, false}}) {
    SCOPED_TRACE(testing::Message() << s.bits << " bits, width " << s.width);
    auto image = test::MakeTestImage(s.width, 6, s.bits, test::Colours::Palette, true, 3);
    const std::string path = dir / "whole.bmp";
    std::remove((path).c_str());  // writers never replace a file
    ASSERT_TRUE(WriteBmp(*image, path, s.rle));
    const std::string whole = test::ReadFileBytes(path);
    // Byte 30 is the compression field, so it is non-zero exactly when the writer was asked for
    // RLE.
    ASSERT_EQ(whole[30] != 0, s.rle);
    // RLE files may lose their 2-byte end-of-bitmap pair, and plain files the padding of the last
    // stored row. For example, rowBytes 7 leaves 1 pad byte, and rowBytes 2 leaves 2.
    const size_t optionalTail = s.rle ? 2 : (4 - image->rowBytes() % 4) % 4;
    for (size_t length = 0; length < whole.size(); ++length) {
      auto read = ReadBytes(dir, whole.substr(0, length));
      // Every length short of the whole file minus that tail must be refused, and every longer
      // length must yield the full image.
      if (length + optionalTail < whole.size()) {
        EXPECT_EQ(read, nullptr) << "length " << length;
      } else {
        ASSERT_NE(read, nullptr) << "length " << length;
        EXPECT_EQ(PixelBytes(*read), PixelBytes(*image));
      }
    }
  }
}

TEST(BmpReader, SurvivesRandomBitFlips) {
  test::TempDir dir;
  // A fixed seed makes every run flip the same bits, so a failure can be repeated.
  std::mt19937 rng(12345);
  for (const char* name : {"logo4_rle.bmp", "logo8_rle.bmp", "horse1.bmp"}) {
    const std::string original = test::ReadFileBytes(test::DataPath(name));
    for (int trial = 0; trial < 150; ++trial) {
      std::string damaged = original;
      const int flips = 1 + static_cast<int>(rng() % 4);
      for (int k = 0; k < flips; ++k) {
        // Half of the flips hit the headers and palette, where they matter most.
        const size_t at = trial % 2 ? rng() % original.size() : rng() % 128;
        // This flips one random bit of the chosen byte.
        damaged[at] = static_cast<char>(damaged[at] ^ (1 << (rng() % 8)));
      }
      auto image = ReadBytes(dir, damaged);
      if (image) {
        // An accepted damaged file may decode to any pixels, but its buffer size must still match
        // its geometry. The product is taken in 64 bits so that it cannot wrap.
        EXPECT_EQ(image->dataSize(), uint64_t{image->rowBytes()} * image->height());
      }
    }
  }
}

}  // namespace
}  // namespace kwz
