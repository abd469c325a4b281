// Bitmaps with information headers of every size in use, bit-field pixels,
// and the files ImageMagick writes by default.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "image/bmp.h"
#include "image/bmp_test_support.h"
#include "test_util.h"

namespace kwz {
namespace {

using test::Bytes;
using test::PaletteBytes;
using test::PixelBytes;
using test::PutLittleEndian;

// A bitmap with an information header of any size. With headerSize 12 the
// core fields are written (16-bit sizes, no compression); from 52 bytes on
// the masks are stored in the header (alpha from 56, not in the 64-byte OS/2
// header); a 40-byte header with bit fields is followed by three masks.
struct HeaderFile {
  uint32_t headerSize = 40;
  int32_t width = 1;
  int32_t height = 1;
  uint16_t bits = 32;
  uint32_t compression = 0;
  uint32_t coloursUsed = 0;
  uint32_t masks[4] = {};
  std::string palette;  // entries as stored
  std::string data;     // pixel data as stored

  std::string Bytes() const {
    // Unknown sizes below 40 still get room for the fields written.
    std::string s(14 + (headerSize == 12 ? 12 : std::max<uint32_t>(headerSize, 40)), '\0');
    s[0] = 'B';
    s[1] = 'M';
    PutLittleEndian(s, 14, headerSize, 4);
    if (headerSize == 12) {
      PutLittleEndian(s, 18, static_cast<uint32_t>(width), 2);
      PutLittleEndian(s, 20, static_cast<uint32_t>(height), 2);
      PutLittleEndian(s, 22, 1, 2);
      PutLittleEndian(s, 24, bits, 2);
    } else {
      PutLittleEndian(s, 18, static_cast<uint32_t>(width), 4);
      PutLittleEndian(s, 22, static_cast<uint32_t>(height), 4);
      PutLittleEndian(s, 26, 1, 2);
      PutLittleEndian(s, 28, bits, 2);
      PutLittleEndian(s, 30, compression, 4);
      PutLittleEndian(s, 46, coloursUsed, 4);
      const int inHeader = headerSize == 64 ? 0 : headerSize >= 56 ? 4 : headerSize >= 52 ? 3 : 0;
      for (int i = 0; i < inHeader; ++i) PutLittleEndian(s, 54 + 4 * i, masks[i], 4);
      if (headerSize == 40 && compression == 3) {
        s.resize(s.size() + 12);
        for (int i = 0; i < 3; ++i) PutLittleEndian(s, 54 + 4 * i, masks[i], 4);
      }
    }
    s += palette;
    PutLittleEndian(s, 10, static_cast<uint32_t>(s.size()), 4);
    s += data;
    PutLittleEndian(s, 2, static_cast<uint32_t>(s.size()), 4);
    return s;
  }
};

const test::BytesReader ReadBytes{ReadBmp};

constexpr uint32_t kHeaderSizes[] = {12, 40, 52, 56, 64, 108, 124};

TEST(BmpHeaders, EveryHeaderSizeGivesTheSameRecord) {
  std::mt19937 rng(5);
  std::string palette4, palette3;  // 256 entries: blue, green, red[, reserved]
  for (int i = 0; i < 256; ++i) {
    const char b = static_cast<char>(rng()), g = static_cast<char>(rng()),
               r = static_cast<char>(rng());
    palette4 += {b, g, r, '\x7F'};
    palette3 += {b, g, r};
  }
  test::TempDir dir;
  // 3 x 2 pixels, bottom row first, rows padded to 4 bytes.
  const struct {
    uint16_t bits;
    uint32_t compression;
    std::string data;
    Bytes pixels;
  } kinds[] = {
      {8, 0, std::string("\4\5\6\0\1\2\3\0", 8), {1, 2, 3, 4, 5, 6}},
      {24, 0, std::string("abcdefghi\0\0\0jklmnopqr\0\0\0", 24),
       {'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'}},
      {8, 1, std::string("\3\7\0\0\0\3\1\2\3\0\0\1", 12), {1, 2, 3, 7, 7, 7}},
  };
  for (const auto& kind : kinds) {
    for (const uint32_t size : kHeaderSizes) {
      if (size == 12 && kind.compression != 0) continue;  // the core header has none
      SCOPED_TRACE(testing::Message() << "header " << size << ", " << kind.bits << " bits");
      HeaderFile f;
      f.headerSize = size;
      f.width = 3;
      f.height = 2;
      f.bits = kind.bits;
      f.compression = kind.compression;
      if (kind.bits == 8) f.palette = size == 12 ? palette3 : palette4;
      f.data = kind.data;
      auto image = ReadBytes(dir, f.Bytes());
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(image->bitsPerPixel(), kind.bits);
      EXPECT_EQ(PixelBytes(*image), kind.pixels);
      if (kind.bits == 8) {
        ASSERT_TRUE(image->hasPalette());
        Bytes expected(palette3.begin(), palette3.end());
        EXPECT_EQ(PaletteBytes(*image), expected);
      }
    }
  }
}

// One pixel of each kind: the record's depth and bytes.
TEST(BmpHeaders, BitFieldPixels) {
  const struct {
    const char* name;
    uint32_t headerSize;
    uint16_t bits;
    uint32_t compression;
    uint32_t masks[4];
    uint32_t pixel;
    int recordBits;
    Bytes record;
  } cases[] = {
      // 5-6-5: red 17, green 33, blue 30 repeat their top bits below them.
      {"5-6-5", 124, 16, 3, {0xF800, 0x07E0, 0x001F, 0}, 0x8C3E, 24, {247, 134, 140}},
      {"5-6-5 white", 124, 16, 3, {0xF800, 0x07E0, 0x001F, 0}, 0xFFFF, 24, {255, 255, 255}},
      {"4-4-4-4", 108, 16, 3, {0x0F00, 0x00F0, 0x000F, 0xF000}, 0x5A3C, 32,
       {0xCC, 0x33, 0xAA, 0x55}},
      {"1-5-5-5", 56, 16, 3, {0x7C00, 0x03E0, 0x001F, 0x8000}, 0x8C3E, 32, {247, 8, 24, 255}},
      {"5-5-5 stays 16-bit", 52, 16, 3, {0x7C00, 0x03E0, 0x001F, 0}, 0x8C3E, 16, {0x3E, 0x8C}},
      {"5-5-5 in a 40-byte file", 40, 16, 3, {0x7C00, 0x03E0, 0x001F, 0}, 0x1234, 16,
       {0x34, 0x12}},
      {"10-10-10 keeps the top 8 bits", 56, 32, 3, {0x3FF00000, 0x000FFC00, 0x3FF, 0}, 0x3FF800FF,
       24, {0x3F, 0x80, 0xFF}},
      {"8-8-8 drops the unused byte", 40, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0}, 0x7F123456, 24,
       {0x56, 0x34, 0x12}},
      {"8-8-8-8 as stored", 124, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 0x7F123456, 32,
       {0x56, 0x34, 0x12, 0x7F}},
      {"8-8-8 red in the low byte", 124, 32, 3, {0xFF, 0xFF00, 0xFF0000, 0}, 0x00123456, 24,
       {0x12, 0x34, 0x56}},
      {"32-bit without bit fields keeps its fourth byte", 124, 32, 0,
       {0xFF0000, 0xFF00, 0xFF, 0}, 0x7F123456, 32, {0x56, 0x34, 0x12, 0x7F}},
      {"16-bit without bit fields", 108, 16, 0, {0xF800, 0x07E0, 0x001F, 0}, 0x8C3E, 16,
       {0x3E, 0x8C}},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeaderFile f;
    f.headerSize = c.headerSize;
    f.width = 1;
    f.height = 2;
    f.bits = c.bits;
    f.compression = c.compression;
    std::copy(std::begin(c.masks), std::end(c.masks), f.masks);
    // Two rows: the pixel at the top, zero at the bottom.
    f.data = std::string(4, '\0');
    f.data.resize(8);
    PutLittleEndian(f.data, 4, c.pixel, c.bits / 8);
    auto image = ReadBytes(dir, f.Bytes());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->bitsPerPixel(), c.recordBits);
    EXPECT_FALSE(image->hasPalette());
    const Bytes pixels = PixelBytes(*image);
    Bytes expected = c.record;
    expected.resize(2 * expected.size());
    EXPECT_EQ(pixels, expected);
  }
}

TEST(BmpHeaders, RefusesBadHeadersOfEverySize) {
  struct Case {
    const char* name;
    void (*change)(HeaderFile&);
  };
  const Case cases[] = {
      {"alpha mask overlapping blue", [](HeaderFile& f) { f.masks[3] = 0xFF; }},
      {"empty red mask", [](HeaderFile& f) { f.masks[0] = 0; }},
      {"empty blue mask", [](HeaderFile& f) { f.masks[2] = 0; }},
      {"green mask with a gap", [](HeaderFile& f) { f.masks[1] = 0xF00F00; }},
      {"alpha mask with a gap", [](HeaderFile& f) { f.masks[3] = 0x81000000; }},
      {"masks outside a 16-bit pixel",
       [](HeaderFile& f) {
         f.bits = 16;
         f.masks[0] = 0x1F0000;
         f.masks[1] = 0x3E0;
         f.masks[2] = 0x1F;
       }},
      {"bit fields at 24 bits", [](HeaderFile& f) { f.bits = 24; }},
      {"bit fields at 8 bits", [](HeaderFile& f) { f.bits = 8; }},
      {"bit fields with the OS/2 header", [](HeaderFile& f) { f.headerSize = 64; }},
      {"bit fields in a 40-byte file without masks",
       [](HeaderFile& f) {
         f.headerSize = 40;
         f.data.clear();
       }},
      {"JPEG", [](HeaderFile& f) { f.compression = 4; }},
      {"PNG", [](HeaderFile& f) { f.compression = 5; }},
      {"alpha bit fields (6)", [](HeaderFile& f) { f.compression = 6; }},
      {"CMYK (11)", [](HeaderFile& f) { f.compression = 11; }},
      {"header size 20", [](HeaderFile& f) { f.headerSize = 20; }},
      {"header size 100", [](HeaderFile& f) { f.headerSize = 100; }},
      {"header size 0", [](HeaderFile& f) { f.headerSize = 0; }},
      {"65535 x 65535 without pixels",
       [](HeaderFile& f) {
         f.width = f.height = 65535;
         f.compression = 0;
       }},
  };
  test::TempDir dir;
  const auto valid = [] {
    HeaderFile f;
    f.headerSize = 124;
    f.width = 2;
    f.bits = 32;
    f.compression = 3;
    const uint32_t masks[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    std::copy(std::begin(masks), std::end(masks), f.masks);
    f.data = std::string(8, '\x11');
    return f;
  };
  ASSERT_NE(ReadBytes(dir, valid().Bytes()), nullptr);
  for (const Case& c : cases) {
    HeaderFile f = valid();
    c.change(f);
    std::string bytes = f.Bytes();
    // "in a 40-byte file without masks": cut the masks off again.
    if (std::string(c.name).find("without masks") != std::string::npos) bytes.resize(54);
    EXPECT_EQ(ReadBytes(dir, bytes), nullptr) << c.name;
  }

  // Headers and palettes that run past the end of the file.
  for (const uint32_t size : kHeaderSizes) {
    HeaderFile f;
    f.headerSize = size;
    f.bits = 8;
    f.palette = std::string(size == 12 ? 3 * 256 : 4 * 256, '\0');
    f.data = std::string(4, '\0');
    const std::string whole = f.Bytes();
    ASSERT_NE(ReadBytes(dir, whole), nullptr) << size;
    EXPECT_EQ(ReadBytes(dir, whole.substr(0, 14 + size - 1)), nullptr) << "header " << size;
    EXPECT_EQ(ReadBytes(dir, whole.substr(0, 14 + size + 100)), nullptr) << "palette " << size;
  }
}

// The core header has no colour count: a palette that ends where the pixels
// begin is all there is, and the other entries stay zero.
TEST(BmpHeaders, CorePaletteEndsAtThePixels) {
  HeaderFile f;
  f.headerSize = 12;
  f.bits = 8;
  f.width = 2;
  f.palette = "\1\2\3\4\5\6";
  f.data = std::string("\1\0\0\0", 4);
  test::TempDir dir;
  auto image = ReadBytes(dir, f.Bytes());
  ASSERT_NE(image, nullptr);
  Bytes expected(768, 0);
  for (int i = 0; i < 6; ++i) expected[i] = static_cast<uint8_t>(i + 1);
  EXPECT_EQ(PaletteBytes(*image), expected);
  EXPECT_EQ(PixelBytes(*image), (Bytes{1, 0}));
}

// ImageMagick's default bitmaps (version 4 and 5 headers), its BMP2 files
// (core header) and the bit-field subtypes, all of one 23 x 15 picture.
struct MagickFile {
  const char* name;
  int bits;
  const char* sameRecordAs;  // a file of the same picture that gives the same record
  // netpbm reads it alike: it scales 5 and 6-bit fields by another rule and
  // refuses RLE rows that also code their padding, as ImageMagick writes them.
  bool netpbmAlike;
};

const MagickFile kMagickFiles[] = {
    {"chelsea23_v5.bmp", 24, "chelsea23_core.bmp", true},
    {"chelsea23_v5_alpha.bmp", 32, nullptr, true},
    {"chelsea23_v5_pal4.bmp", 4, "chelsea23_core_pal4.bmp", true},
    {"chelsea23_v5_rle8.bmp", 8, "chelsea23_core_pal8.bmp", false},
    {"chelsea23_v4_grey.bmp", 24, nullptr, true},
    {"chelsea23_565.bmp", 24, nullptr, false},
    {"chelsea23_555.bmp", 16, nullptr, false},
    {"chelsea23_core.bmp", 24, nullptr, true},
    {"chelsea23_core_pal8.bmp", 8, nullptr, true},
    {"chelsea23_core_pal4.bmp", 4, nullptr, true},
};

TEST(BmpHeaders, ImageMagickFilesAreRead) {
  for (const MagickFile& file : kMagickFiles) {
    SCOPED_TRACE(file.name);
    auto image = ReadBmp(test::DataPath(file.name));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), 23);
    EXPECT_EQ(image->height(), 15);
    EXPECT_EQ(image->bitsPerPixel(), file.bits);
    if (file.sameRecordAs) {
      auto same = ReadBmp(test::DataPath(file.sameRecordAs));
      ASSERT_NE(same, nullptr);
      EXPECT_EQ(PixelBytes(*image), PixelBytes(*same));
      EXPECT_EQ(PaletteBytes(*image), PaletteBytes(*same));
    }
  }
}

TEST(BmpHeaders, ImageMagickFilesMatchImageMagickAndNetpbm) {
  if (!test::HaveImageMagick()) GTEST_SKIP() << "ImageMagick not installed";
  const bool netpbm = test::HaveTool("bmptopnm");
  for (const MagickFile& file : kMagickFiles) {
    SCOPED_TRACE(file.name);
    const std::string path = test::DataPath(file.name);
    auto image = ReadBmp(path);
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(test::RecordToRgba(*image) == test::ImageMagickRgba(path));
    if (netpbm && file.netpbmAlike) {
      EXPECT_EQ(test::RecordToRgb(*image), test::PnmToRgb(test::ToolOutput({"bmptopnm", path})));
    }
  }
  const std::string v4 = test::CorpusPath("formats/chelsea32_v4.bmp");
  if (!v4.empty()) {
    auto image = ReadBmp(v4);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->bitsPerPixel(), 32);
    EXPECT_TRUE(test::RecordToRgba(*image) == test::ImageMagickRgba(v4));
  }
}

}  // namespace
}  // namespace kwz
