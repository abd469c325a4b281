/*
 * Tests WriteTga by writing records of each kind in kKinds, with and without run-length coding,
 * and reading them back through tgatoppm when it is installed and through ReadTga. The colours are
 * compared with RecordRgb. Further tests pin the header fields for each kind, the rule that
 * decides whether run-length coding is kept, the origin fields and a write to a path that cannot
 * be created. Each test deletes its output path before calling WriteTga.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include <cstring>

#include "image/bmp_test_support.h"
#include "image/tga.h"
#include "image/tga_gif_test_support.h"
#include "test_util.h"

namespace kwz {
namespace {

using Bytes = std::vector<uint8_t>;
using test::Colours;

// A record kind: depth, colour model and whether rows are packed.
struct Kind {
  int bits;
  Colours colours;
  bool packed;
};

const Kind kKinds[] = {
    {1, Colours::Palette, true}, {1, Colours::Grey, true},     {2, Colours::Palette, true},
    {4, Colours::Palette, true}, {4, Colours::Palette, false}, {4, Colours::Grey, true},
    {8, Colours::Palette, true}, {8, Colours::Grey, true},     {16, Colours::Plain, true},
    {24, Colours::Plain, true},  {32, Colours::Plain, true},
};

std::string Describe(const Kind& k, bool pack) {
  const char* colours = k.colours == Colours::Grey      ? "grey"
                        : k.colours == Colours::Palette ? "palette"
                                                        : "plain";
  return std::to_string(k.bits) + " bits " + colours + (k.packed ? " packed" : " unpacked") +
         (pack ? ", run-length" : ", plain");
}

// The fixed 18-byte TGA header; the file must be at least that long.
Bytes Header(const std::string& path) {
  const std::string file = test::ReadFileBytes(path);
  return Bytes(file.begin(), file.begin() + 18);
}

// Written files show the record's colours to tgatoppm and to our reader; a
// record of 8 bits or more reads back byte for byte with its kind.
TEST(TgaWriter, WrittenFilesReadBackWithTheSameColours) {
  const bool netpbm = test::HaveTool("tgatoppm");
  test::TempDir dir;
  for (const Kind& k : kKinds) {
    for (bool pack : {false, true}) {
      SCOPED_TRACE(Describe(k, pack));
      // The width of 37 makes packed rows of 1, 2 and 4 bits end partway through a byte.
      auto image = test::MakeTestImage(37, 11, k.bits, k.colours, k.packed, 5);
      const std::string path = dir / "out.tga";
      std::remove((path).c_str());  // writers never replace a file
      ASSERT_TRUE(WriteTga(*image, path, pack));
      const test::RgbSamples colours = test::RecordRgb(*image);
      if (netpbm) {
        EXPECT_EQ(test::ParsePpm(test::ToolOutput({"tgatoppm", path})), colours);
      }
      auto back = ReadTga(path);
      ASSERT_NE(back, nullptr);
      EXPECT_EQ(test::RecordRgb(*back), colours);
      // Records below 8 bits come back at 8 bits per pixel, so only their colours are compared.
      if (k.bits >= 8) {
        EXPECT_EQ(back->format(), image->format());
        EXPECT_EQ(Bytes(back->pixels(), back->pixels() + back->dataSize()),
                  Bytes(image->pixels(), image->pixels() + image->dataSize()));
      } else {
        EXPECT_EQ(back->bitsPerPixel(), 8);
      }
    }
  }
}

TEST(TgaWriter, HeaderFieldsFollowTheRecord) {
  struct Case {
    Kind kind;
    uint8_t type;       // without run-length coding
    uint8_t mapType;
    uint16_t mapLength;
    uint8_t depth;
  };
  // The cases show 1 and 4-bit grey written as colour-mapped type 1 with 2 and 16 entries, 8-bit
  // grey kept as type 3, plain 8-bit written as type 1 without a map, and 6-bit grey written at
  // depth 6 with 64 entries.
  const Case cases[] = {
      {{8, Colours::Grey, true}, 3, 0, 0, 8},
      {{4, Colours::Grey, true}, 1, 1, 16, 8},
      {{1, Colours::Grey, true}, 1, 1, 2, 8},
      {{16, Colours::Plain, true}, 2, 0, 0, 16},
      {{24, Colours::Plain, true}, 2, 0, 0, 24},
      {{32, Colours::Plain, true}, 2, 0, 0, 32},
      {{4, Colours::Palette, true}, 1, 1, 16, 8},
      {{8, Colours::Palette, true}, 1, 1, 256, 8},
      {{8, Colours::Plain, true}, 1, 0, 0, 8},
      {{6, Colours::Grey, true}, 1, 1, 64, 6},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.kind, false));
    auto image = test::MakeTestImage(9, 4, c.kind.bits, c.kind.colours, c.kind.packed, 1);
    std::remove((dir / "a.tga").c_str());  // writers never replace a file
    ASSERT_TRUE(WriteTga(*image, dir / "a.tga", false));
    const Bytes h = Header(dir / "a.tga");
    EXPECT_EQ(h[0], 0);
    EXPECT_EQ(h[1], c.mapType);
    EXPECT_EQ(h[2], c.type);
    EXPECT_EQ(h[3] | h[4] << 8, 0);
    EXPECT_EQ(h[5] | h[6] << 8, c.mapLength);
    // Map entries are always 24 bits, and the descriptor 0x20 marks rows stored top-down.
    EXPECT_EQ(h[7], 24);
    EXPECT_EQ(h[12] | h[13] << 8, 9);
    EXPECT_EQ(h[14] | h[15] << 8, 4);
    EXPECT_EQ(h[16], c.depth);
    EXPECT_EQ(h[17], 0x20);
    const size_t pixelBytes = c.kind.bits <= 8 ? 1 : static_cast<size_t>(c.kind.bits / 8);
    // Header, then 3 bytes per map entry, then 9 * 4 pixels; e.g. the 8-bit palette case gives 18
    // + 768 + 36 = 822 bytes.
    EXPECT_EQ(test::ReadFileBytes(dir / "a.tga").size(), 18 + 3u * c.mapLength + 36 * pixelBytes);
  }
}

// Run-length coding is kept only when it saves more than a ninth.
TEST(TgaWriter, EncodingMustSaveMoreThanANinth) {
  struct Case {
    Bytes row;
    bool encoded;
  };
  const Case cases[] = {
      {{1, 1, 1, 1, 1, 2, 3, 4, 5}, true},   // 2 + 6 = 7 bytes of 9: kept
      {{1, 1, 1, 1, 2, 3, 4, 5, 6}, false},  // 2 + 6 = 8 bytes of 9: dropped
      {{1, 2, 3, 4, 5, 6, 7, 8, 9}, false},  // noise: 10 bytes of 9
  };
  test::TempDir dir;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // A 9 x 1 record of 8-bit grey, filled straight from the case row.
    auto image = AllocImage(9, 1, 8, false, true);
    image->setFormat(static_cast<uint8_t>(8 | GreyFlag));
    std::memcpy(image->pixels(), c.row.data(), 9);
    std::remove((dir / "a.tga").c_str());  // writers never replace a file
    ASSERT_TRUE(WriteTga(*image, dir / "a.tga", true));
    // Type 11 means the run-length data was kept, and type 3 means plain data was written instead.
    EXPECT_EQ(Header(dir / "a.tga")[2], c.encoded ? 11 : 3) << "case " << i;
    auto back = ReadTga(dir / "a.tga");
    ASSERT_NE(back, nullptr);
    // Whichever coding was chosen, the pixels read back unchanged.
    EXPECT_EQ(Bytes(back->pixels(), back->pixels() + 9), c.row);
  }
}

TEST(TgaWriter, OriginFieldsCarryTheFramePosition) {
  test::TempDir dir;
  auto image = test::MakeTestImage(5, 4, 8, Colours::Palette, true, 2);
  struct Case {
    uint16_t left, top, x, y;
  };
  // The x origin equals left in every case, but the y origin is not simply top: for this height-4
  // frame, top 5 expects 8, top 1 expects 4 and top 0 expects 0.
  for (const Case& c : {Case{0, 0, 0, 0}, Case{3, 0, 3, 0}, Case{0, 5, 0, 8}, Case{7, 1, 7, 4}}) {
    image->setLeft(c.left);
    image->setTop(c.top);
    std::remove((dir / "a.tga").c_str());  // writers never replace a file
    ASSERT_TRUE(WriteTga(*image, dir / "a.tga", true));
    const Bytes h = Header(dir / "a.tga");
    EXPECT_EQ(h[8] | h[9] << 8, c.x);
    EXPECT_EQ(h[10] | h[11] << 8, c.y);
  }
}

TEST(TgaWriter, UnwritablePathFails) {
  test::TempDir dir;
  auto image = test::MakeTestImage(5, 4, 24, Colours::Plain, true, 2);
  // A path under a directory that does not exist must make WriteTga return false.
  EXPECT_FALSE(WriteTga(*image, dir / "no/such/dir.tga", true));
}

}  // namespace
}  // namespace kwz
