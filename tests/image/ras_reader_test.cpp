/*
 * Builds Sun raster files in memory, one header field at a time, with RasFile and checks what
 * ReadRas makes of them through the ReadBytes wrapper. The checks cover palettes, grey and colour
 * formats, channel order, masking to the depth, row padding and the byte-encoded run form. When
 * the rasttopnm tool and the shared corpus are present, its output is the reference for real
 * files. The remaining tests pass headers and bodies that are wrong, cut short or damaged one byte
 * at a time. They expect either a null result or an image whose data size matches its geometry.
 */
#include <gtest/gtest.h>

#include <random>

#include "image/bmp_test_support.h"
#include "image/ras.h"
#include "test_util.h"

namespace kwz {
namespace {

using test::Bytes;
using test::PaletteBytes;
using test::PixelBytes;

// A Sun raster file put together field by field.
struct RasFile {
  uint32_t magic = RasMagic;
  uint32_t width = 1;
  uint32_t height = 1;
  uint32_t depth = 8;
  // Type 1 is the stored form, 2 the byte-encoded form, and 3 a stored form whose colour pixels
  // come back reordered, as RgbOrderBecomesBlueGreenRed shows; 4 is refused.
  uint32_t type = 1;
  // With mapType 1 the map bytes become the palette; mapType 2 is refused.
  uint32_t mapType = 0;
  Bytes map;   // red bytes, green bytes, blue bytes
  Bytes data;  // the rows as stored (even-padded) or byte-encoded
  bool littleEndian = false;

  // Writes the eight header words, each as four bytes, most significant first unless littleEndian
  // is set, so width 3 gives 00 00 00 03 or 03 00 00 00; the map and data lengths are taken from
  // the vectors, so they always agree with what follows, and the map then the data come right
  // after the header.
  std::string File() const {
    std::string out;
    const uint32_t fields[8] = {magic, width, height, depth, static_cast<uint32_t>(data.size()),
                                type, mapType, static_cast<uint32_t>(map.size())};
    for (uint32_t v : fields) {
      for (int i = 0; i < 4; ++i) {
        const int shift = littleEndian ? 8 * i : 24 - 8 * i;
        out.push_back(static_cast<char>(v >> shift));
      }
    }
    out.append(map.begin(), map.end());
    out.append(data.begin(), data.end());
    return out;
  }
};

// ReadRas takes a path, as the corpus test shows; this wrapper lets each test pass the bytes of
// File() directly.
const test::BytesReader ReadBytes{ReadRas};

// 3 x 2 pixels of 8 bits, rows padded to 4 bytes, with a map of 256 entries.
RasFile MappedRaster() {
  RasFile f;
  f.width = 3;
  f.height = 2;
  f.mapType = 1;
  // Plane c holds i * (c + 1) cut to a byte, so red entry i is i, green 2i and blue 3i, and entry
  // 5 is 5, 10, 15.
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < 256; ++i) f.map.push_back(static_cast<uint8_t>(i * (c + 1)));
  }
  // Three pixels and one 0xEE pad byte per row; the pad value must not reach the pixels.
  f.data = {1, 2, 3, 0xEE, 4, 5, 6, 0xEE};
  return f;
}

TEST(RasReader, CorpusFilesMatchNetpbm) {
  if (!test::HaveTool("rasttopnm")) GTEST_SKIP() << "rasttopnm not installed";
  const std::string dir = test::CorpusPath("formats");
  if (dir.empty()) GTEST_SKIP() << "no shared corpus";
  // The count must come to exactly five rasters, so a file lost from or added to the corpus fails
  // the test.
  int checked = 0;
  for (const std::string& name : test::ListDir(dir)) {
    if (name.size() < 4 || name.substr(name.size() - 4) != ".ras") continue;
    SCOPED_TRACE(name);
    auto image = ReadRas(dir + "/" + name);
    ASSERT_NE(image, nullptr);
    const test::RgbImage expected = test::PnmToRgb(test::ToolOutput({"rasttopnm", dir + "/" + name}));
    test::RgbImage got = test::RecordToRgb(*image);
    if (image->bitsPerPixel() == 1 && !image->hasPalette()) {
      // A 1-bit raster without map is read as grey levels 0 and 128, where
      // netpbm shows set bits black: compare the bit patterns.
      ASSERT_EQ(got.rgb.size(), expected.rgb.size());
      for (size_t i = 0; i < got.rgb.size(); ++i) {
        // A set bit, read as nonzero, must line up with a zero (black) byte of the netpbm RGB
        // output, byte for byte.
        ASSERT_EQ(got.rgb[i] != 0, expected.rgb[i] == 0) << i;
      }
    } else {
      EXPECT_EQ(got, expected);
    }
    ++checked;
  }
  EXPECT_EQ(checked, 5);
}

TEST(RasReader, MappedRasterReadsAlikeInBothByteOrders) {
  RasFile f = MappedRaster();
  // One RasFile serialised with each word order must give the same width, format, pixels and
  // palette, with the 0xEE pads dropped.
  for (bool little : {false, true}) {
    SCOPED_TRACE(little);
    f.littleEndian = little;
    auto image = ReadBytes(f.File());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), 3);
    EXPECT_EQ(image->format(), 8 | PaletteFlag);
    EXPECT_EQ(PixelBytes(*image), (Bytes{1, 2, 3, 4, 5, 6}));
    const Bytes palette = PaletteBytes(*image);
    // 256 entries of three bytes each.
    ASSERT_EQ(palette.size(), 768u);
    // Entry 5: blue 15, green 10, red 5.
    EXPECT_EQ(Bytes(palette.begin() + 15, palette.begin() + 18), (Bytes{15, 10, 5}));
  }
}

TEST(RasReader, MapEntriesBeyondThePaletteAreDropped) {
  RasFile f;
  f.depth = 1;
  f.width = 8;
  f.mapType = 1;
  f.map = {10, 11, 12, 20, 21, 22, 30, 31, 32};  // 3 entries for a 2-entry palette
  // Eight 1-bit pixels fill one byte, padded to two for an even row; the nine map bytes split into
  // planes of three (red 10 to 12, green 20 to 22, blue 30 to 32), and only entries 0 and 1 are
  // kept, each stored blue first.
  f.data = {0xA5, 0};
  auto image = ReadBytes(f.File());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(PaletteBytes(*image), (Bytes{30, 20, 10, 31, 21, 11}));
  EXPECT_EQ(PixelBytes(*image), (Bytes{0xA5}));
}

TEST(RasReader, RgbOrderBecomesBlueGreenRed) {
  struct Case {
    uint32_t type, depth;
    Bytes data, expected;
  };
  // At 32 bits only the first three bytes of each pixel are reversed and the fourth stays, so 1 2
  // 3 4 becomes 3 2 1 4; type 1 keeps 24-bit data as stored.
  const Case cases[] = {
      {3, 24, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}},
      {3, 32, {1, 2, 3, 4, 5, 6, 7, 8}, {3, 2, 1, 4, 7, 6, 5, 8}},
      {1, 24, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " depth " << c.depth);
    RasFile f;
    f.type = c.type;
    f.depth = c.depth;
    f.width = 2;
    f.data = c.data;
    auto image = ReadBytes(f.File());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->format(), c.depth);
    EXPECT_EQ(PixelBytes(*image), c.expected);
  }
}

TEST(RasReader, GreyWithoutMapAndPackedRowsKeepTheirTailClear) {
  RasFile f;
  f.depth = 1;
  // Ten 1-bit pixels need two bytes a row, already even, so there is no pad; the six unused low
  // bits of each second byte must come back clear, turning 0xFF into 0xC0.
  f.width = 10;
  f.height = 2;
  f.data = {0xFF, 0xFF, 0xFF, 0xFF};  // every bit set, also past the last pixel
  auto image = ReadBytes(f.File());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->format(), 1 | GreyFlag);
  EXPECT_EQ(image->layout() & PackedFlag, PackedFlag);
  EXPECT_EQ(PixelBytes(*image), (Bytes{0xFF, 0xC0, 0xFF, 0xC0}));
}

// Values beyond the depth of 3 and 5 to 7-bit pixels are cut to it, stored
// or byte-encoded.
TEST(RasReader, ValuesAreCutToTheDepth) {
  for (const uint32_t depth : {3u, 5u, 7u}) {
    for (const uint32_t type : {1u, 2u}) {
      SCOPED_TRACE(testing::Message() << depth << " bits, type " << type);
      RasFile f;
      f.depth = depth;
      f.type = type;
      f.width = depth == 3 ? 32 : 16;  // 16 bytes a row
      f.height = 16;
      for (int v = 0; v < 256; ++v) {
        f.data.push_back(static_cast<uint8_t>(v));
        if (type == 2 && v == 0x80) f.data.push_back(0);  // a literal 0x80
      }
      auto image = ReadBytes(f.File());
      ASSERT_NE(image, nullptr);
      // For 5 to 7 bits the mask is the low depth bits, 0x1F at 5; at 3 bits, 32 pixels share the
      // 16 bytes, one per nibble, so 0x77 clears the top bit of both and 0xFF reads as 0x77.
      const uint8_t keep = depth == 3 ? 0x77 : static_cast<uint8_t>((1u << depth) - 1);
      Bytes expected;
      for (int v = 0; v < 256; ++v) expected.push_back(static_cast<uint8_t>(v & keep));
      EXPECT_EQ(PixelBytes(*image), expected);
    }
  }
}

TEST(RasReader, ByteEncodedRowsDropTheirPadByte) {
  RasFile f;
  f.type = 2;
  f.width = 3;
  f.height = 3;
  // Row 0: 7, literal 0x80, 9, pad. Rows 1 and 2 and the pads: one run of
  // 5s that goes on past the end of the image and is cut there.
  f.data = {7, 0x80, 0, 9, 0xAA, 0x80, 20, 5};
  auto image = ReadBytes(f.File());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->format(), 8 | GreyFlag);
  // The run 0x80, 20, 5 yields 21 fives, one more than its count byte, as the encoder below also
  // assumes; eight of them cover rows 1 and 2 with their pads, and only the six pixel bytes
  // remain.
  EXPECT_EQ(PixelBytes(*image), (Bytes{7, 0x80, 9, 5, 5, 5, 5, 5, 5}));
}

TEST(RasReader, MatchesEncodedAndStoredForms) {
  // The same random odd-width image stored plainly and byte-encoded with
  // runs spanning rows.
  std::mt19937 rng(5);
  RasFile plain;
  plain.width = 7;
  plain.height = 9;
  for (uint32_t y = 0; y < plain.height; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      // Column 7 is the pad of the 7-pixel row and is kept 0; roughly a third of the pixels are
      // 0x80, so escapes and runs of it occur, and the rest are 0 to 3, so runs are frequent.
      plain.data.push_back(x == 7 ? 0 : rng() % 3 == 0 ? 0x80 : static_cast<uint8_t>(rng() % 4));
    }
  }
  RasFile encoded = plain;
  encoded.type = 2;
  encoded.data.clear();
  // Runs of 3 to 256 equal bytes become 0x80, run minus 1, value; shorter stretches go out one
  // byte at a time, with 0x80 written as 0x80, 0. Walking the flat buffer lets runs cross row ends
  // and pad bytes.
  for (size_t i = 0; i < plain.data.size();) {
    size_t run = 1;
    while (i + run < plain.data.size() && run < 256 && plain.data[i + run] == plain.data[i]) ++run;
    if (run > 2) {
      encoded.data.insert(encoded.data.end(), {0x80, static_cast<uint8_t>(run - 1), plain.data[i]});
    } else {
      // Resetting run to 1 makes a pair of equal bytes go out as two single bytes, the second
      // taken on the next pass.
      run = 1;
      if (plain.data[i] == 0x80) {
        encoded.data.insert(encoded.data.end(), {0x80, 0});
      } else {
        encoded.data.push_back(plain.data[i]);
      }
    }
    i += run;
  }
  auto a = ReadBytes(plain.File());
  auto b = ReadBytes(encoded.File());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(PixelBytes(*a), PixelBytes(*b));
}

TEST(RasReader, MalformedHeadersAreRefused) {
  struct Case {
    const char* what;
    void (*change)(RasFile&);
  };
  // Each case changes one thing in an otherwise readable MappedRaster, so a null result comes from
  // that change alone.
  const Case cases[] = {
      {"bad magic", [](RasFile& f) { f.magic = 0x59A66A96; }},
      {"type 4", [](RasFile& f) { f.type = 4; }},
      {"map type 2", [](RasFile& f) { f.mapType = 2; }},
      {"width 0", [](RasFile& f) { f.width = 0; }},
      {"height 0", [](RasFile& f) { f.height = 0; }},
      {"width 65536", [](RasFile& f) { f.width = 65536; }},
      {"depth 0", [](RasFile& f) { f.depth = 0; }},
      {"depth 33", [](RasFile& f) { f.depth = 33; }},
      {"huge image, small file", [](RasFile& f) { f.width = f.height = 65535; }},
      {"huge encoded image", [](RasFile& f) {
         f.type = 2;
         f.width = f.height = 65535;
       }},
      {"encoded data ends early", [](RasFile& f) {
         f.type = 2;
         // The run 0x80, 2 ends without its value byte, and the four literals before it fall short
         // of the eight bytes two padded rows need.
         f.data = {1, 2, 3, 4, 0x80, 2};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RasFile f = MappedRaster();
    c.change(f);
    EXPECT_EQ(ReadBytes(f.File()), nullptr);
  }
}

TEST(RasReader, TruncatedAndDamagedFilesNeverCrash) {
  RasFile f = MappedRaster();
  const std::string whole = f.File();
  // Each proper prefix, from the empty string up to one byte short, cuts the header, map or data
  // and must be refused.
  for (size_t len = 0; len < whole.size(); ++len) {
    EXPECT_EQ(ReadBytes(whole.substr(0, len)), nullptr) << len;
  }
  // Every single-byte change of a small encoded file reads or is refused,
  // within bounds (the sanitizer build checks that).
  RasFile e;
  e.type = 2;
  e.width = 5;
  e.height = 3;
  // Rows are five pixels plus a pad, 18 bytes in all; the codes give 1, four 2s, a literal 0x80,
  // 9, ten 4s and six 7s, 23 bytes, so the last run is cut at the end of the image.
  e.data = {1, 0x80, 3, 2, 0x80, 0, 9, 0x80, 9, 4, 0x80, 5, 7};
  const std::string encoded = e.File();
  ASSERT_NE(ReadBytes(encoded), nullptr);
  for (size_t i = 0; i < encoded.size(); ++i) {
    // Every byte, header included, is set in turn to 0, 1, the escape 0x80 and 0xFF; any image
    // that is accepted must hold exactly rowBytes times height bytes of data.
    for (int v : {0x00, 0x01, 0x80, 0xFF}) {
      std::string damaged = encoded;
      damaged[i] = static_cast<char>(v);
      auto image = ReadBytes(damaged);
      if (image) {
        EXPECT_EQ(image->dataSize(), image->rowBytes() * image->height());
      }
    }
  }
}

}  // namespace
}  // namespace kwz
