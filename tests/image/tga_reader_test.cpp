#include <gtest/gtest.h>

#include <cstring>

#include "image/bmp_test_support.h"
#include "image/tga.h"
#include "image/tga_gif_test_support.h"
#include "image/tga_rle.h"
#include "test_util.h"

namespace kwz {
namespace {

using test::Bytes;
using test::PixelBytes;
using test::TgaFile;

const char* const kDataFiles[] = {
    "chelsea24_40.tga",  "chelsea24_40_rle.tga",   "chelsea24_40_top.tga", "chelsea32_40.tga",
    "chelsea16_24.tga",  "camera8_40.tga",         "camera8_40_top_rle.tga", "coffee8_40.tga",
    "coffee8_40_rle.tga",
};

const test::BytesReader ReadBytes{ReadTga};

void ExpectSameAsTgatoppm(const std::string& path) {
  SCOPED_TRACE(path);
  auto image = ReadTga(path);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->left(), 0);
  EXPECT_EQ(image->top(), 0);
  EXPECT_EQ(test::RecordRgb(*image), test::ParsePpm(test::ToolOutput({"tgatoppm", path})));
}

// Types 1, 2, 3, 9, 10 and 11 at 8, 16, 24 and 32 bits, both origins.
TEST(TgaReader, FilesMatchTgatoppm) {
  if (!test::HaveTool("tgatoppm")) GTEST_SKIP() << "tgatoppm not installed";
  for (const char* name : kDataFiles) ExpectSameAsTgatoppm(test::DataPath(name));
  const std::string dir = test::CorpusPath("formats");
  if (dir.empty()) GTEST_SKIP() << "no shared corpus";
  int checked = 0;
  for (const std::string& name : test::ListDir(dir)) {
    if (name.size() > 4 && name.substr(name.size() - 4) == ".tga") {
      ExpectSameAsTgatoppm(dir + "/" + name);
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
}

TEST(TgaReader, RecordKindsFollowTheImageType) {
  struct Case {
    const char* name;
    int bits;
    bool grey;
    bool palette;
  };
  const Case cases[] = {
      {"camera8_40.tga", 8, true, false},      {"camera8_40_top_rle.tga", 8, true, false},
      {"coffee8_40.tga", 8, false, true},      {"coffee8_40_rle.tga", 8, false, true},
      {"chelsea24_40_rle.tga", 24, false, false}, {"chelsea16_24.tga", 16, false, false},
      {"chelsea32_40.tga", 32, false, false},
  };
  for (const Case& c : cases) {
    auto image = ReadTga(test::DataPath(c.name));
    ASSERT_NE(image, nullptr) << c.name;
    EXPECT_EQ(image->bitsPerPixel(), c.bits) << c.name;
    EXPECT_EQ(image->isGrey(), c.grey) << c.name;
    EXPECT_EQ(image->hasPalette(), c.palette) << c.name;
  }
}

// The same file data read with the other vertical origin comes out upside
// down, and with right-to-left rows mirrored pixel by pixel, for plain and
// run-length data of every pixel size.
TEST(TgaReader, OriginAndRowDirectionBitsFlipTheImage) {
  test::TempDir dir;
  for (const char* name : kDataFiles) {
    SCOPED_TRACE(name);
    const std::string bytes = test::ReadFileBytes(test::DataPath(name));
    auto normal = ReadBytes(dir, bytes);
    ASSERT_NE(normal, nullptr);
    const uint32_t rowBytes = normal->rowBytes();
    const uint32_t pixelBytes = static_cast<uint32_t>(normal->bytesPerPixel());

    std::string flipped = bytes;
    flipped[17] = static_cast<char>(flipped[17] ^ 0x20);
    auto upsideDown = ReadBytes(dir, flipped);
    ASSERT_NE(upsideDown, nullptr);
    for (uint32_t y = 0; y < normal->height(); ++y) {
      ASSERT_EQ(std::memcmp(normal->row(y), upsideDown->row(normal->height() - 1 - y), rowBytes),
                0)
          << "row " << y;
    }

    std::string mirrored = bytes;
    mirrored[17] = static_cast<char>(mirrored[17] ^ 0x10);
    auto reversed = ReadBytes(dir, mirrored);
    ASSERT_NE(reversed, nullptr);
    for (uint32_t y = 0; y < normal->height(); ++y) {
      for (uint32_t x = 0; x < normal->width(); ++x) {
        ASSERT_EQ(std::memcmp(normal->row(y) + x * pixelBytes,
                              reversed->row(y) + (normal->width() - 1 - x) * pixelBytes,
                              pixelBytes),
                  0)
            << x << ", " << y;
      }
    }
  }
}

// Pixels of 1 to 4 bits are one byte each in the file, in every layout; the
// record holds them packed, rows in image order.
TEST(TgaReader, LowDepthsAreOneBytePerPixelInEveryLayout) {
  const uint32_t width = 10, height = 3;
  struct Layout {
    const char* name;
    bool rle;
    uint8_t descriptor;
  };
  const Layout layouts[] = {
      {"top-down", false, 0x20},
      {"bottom-up", false, 0},
      {"right-to-left", false, 0x30},
      {"run-length top-down", true, 0x20},
      {"run-length bottom-up", true, 0},
      {"run-length bottom-up right-to-left", true, 0x10},
  };
  test::TempDir dir;
  for (int depth = 1; depth <= 4; ++depth) {
    // Pixel (x, y) of the image seen top-down, left to right: runs of three
    // (run packets) and changes (raw packets).
    auto value = [&](uint32_t x, uint32_t y) {
      return static_cast<uint8_t>((x / 3 + y * 5 + x % 2 * (x > 6)) % (1u << depth));
    };
    for (const Layout& layout : layouts) {
      SCOPED_TRACE(testing::Message() << "depth " << depth << ", " << layout.name);
      const bool topDown = layout.descriptor & 0x20;
      const bool rightToLeft = layout.descriptor & 0x10;
      TgaFile f;
      f.type = layout.rle ? 11 : 3;
      f.width = width;
      f.height = height;
      f.depth = static_cast<uint8_t>(depth);
      f.descriptor = layout.descriptor;
      for (uint32_t r = 0; r < height; ++r) {
        const uint32_t y = topDown ? r : height - 1 - r;
        Bytes row;
        for (uint32_t i = 0; i < width; ++i) row.push_back(value(rightToLeft ? width - 1 - i : i, y));
        if (layout.rle) {
          EncodeTgaRow(row.data(), width, 1, f.rest);
        } else {
          f.rest.insert(f.rest.end(), row.begin(), row.end());
        }
      }
      auto image = ReadBytes(dir, f.Bytes());
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(image->bitsPerPixel(), depth);
      EXPECT_TRUE(image->layout() & PackedFlag);
      EXPECT_EQ(image->dataSize(), height * image->rowBytes());
      const unsigned field = depth == 3 ? 4 : static_cast<unsigned>(depth);
      EXPECT_EQ(image->rowBytes(), (width * field + 7) / 8);
      for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
          EXPECT_EQ(test::PixelValue(*image, x, y), value(x, y)) << x << ", " << y;
        }
        // Bits after the last pixel of a row stay clear.
        const uint32_t spare = image->rowBytes() * 8 - width * field;
        EXPECT_EQ(image->row(y)[image->rowBytes() - 1] & ((1u << spare) - 1), 0u);
      }
    }
  }
}

TEST(TgaReader, GreyDepthsAndValueRange) {
  test::TempDir dir;
  // 1, 2, 4 and 8-bit grey: GreyFlag; 3, 5, 6 and 7 bits: a grey-ramp
  // palette that PaletteToGrey turns back into grey.
  for (int depth = 1; depth <= 8; ++depth) {
    SCOPED_TRACE(depth);
    TgaFile f;
    f.type = 3;
    f.width = 4;
    f.depth = static_cast<uint8_t>(depth);
    f.rest = {0, 1, 0xFF, 0x80};  // values above the depth are cut to it
    auto image = ReadBytes(dir, f.Bytes());
    ASSERT_NE(image, nullptr);
    const bool ramp = depth == 3 || (depth >= 5 && depth <= 7);
    EXPECT_EQ(image->hasPalette(), ramp);
    EXPECT_EQ(image->isGrey(), !ramp);
    const uint32_t mask = (1u << depth) - 1;
    for (uint32_t x = 0; x < 4; ++x) {
      EXPECT_EQ(test::PixelValue(*image, x, 0), f.rest[x] & mask) << x;
    }
    PaletteToGrey(*image);
    EXPECT_TRUE(image->isGrey());
    EXPECT_FALSE(image->hasPalette());
  }
}

TEST(TgaReader, ColourMapPlacesEntriesAfterTheFirstIndex) {
  test::TempDir dir;
  TgaFile f;
  f.type = 1;
  f.mapType = 1;
  f.mapFirst = 2;
  f.mapLength = 3;
  f.mapEntryBits = 24;
  f.width = 3;
  f.depth = 2;
  f.idLength = 2;
  f.rest = {'i', 'd', 10, 11, 12, 20, 21, 22, 30, 31, 32, 1, 2, 3};
  auto image = ReadBytes(dir, f.Bytes());
  ASSERT_NE(image, nullptr);
  ASSERT_TRUE(image->hasPalette());
  const Bytes palette(image->palette(), image->palette() + image->paletteBytes());
  // Entries 2 and 3 fit a 2-bit map; the third entry has no index and is dropped.
  EXPECT_EQ(palette, (Bytes{0, 0, 0, 0, 0, 0, 10, 11, 12, 20, 21, 22}));
  EXPECT_EQ(test::PixelValue(*image, 0, 0), 1u);
  EXPECT_EQ(test::PixelValue(*image, 2, 0), 3u);

  // A grey file of 5 bits with a map in it: the map is skipped, the grey ramp used.
  f.type = 3;
  f.depth = 5;
  f.rest = {'i', 'd', 10, 11, 12, 20, 21, 22, 30, 31, 32, 7, 8, 9};
  image = ReadBytes(dir, f.Bytes());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(PixelBytes(*image), (Bytes{7, 8, 9}));
  EXPECT_EQ(image->palette()[3 * 7], 7 * 8);
}

TEST(TgaReader, FooterAfterThePixelsIsIgnored) {
  test::TempDir dir;
  const std::string bytes = test::ReadFileBytes(test::DataPath("chelsea24_40_top.tga"));
  auto plain = ReadBytes(dir, bytes);
  auto withFooter =
      ReadBytes(dir, bytes + std::string(8, '\0') + "TRUEVISION-XFILE." + std::string(1, '\0'));
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(withFooter, nullptr);
  EXPECT_EQ(PixelBytes(*plain), PixelBytes(*withFooter));
}

TEST(TgaReader, RefusesBadHeadersAndData) {
  // A 2 x 2 24-bit top-down file.
  auto small = [] {
    TgaFile f;
    f.width = 2;
    f.height = 2;
    f.descriptor = 0x20;
    for (uint8_t i = 0; i < 12; ++i) f.rest.push_back(i);
    return f;
  };
  struct Case {
    const char* name;
    void (*change)(TgaFile&);
  };
  const Case cases[] = {
      {"type 0", [](TgaFile& f) { f.type = 0; }},
      {"type 4", [](TgaFile& f) { f.type = 4; }},
      {"type 12", [](TgaFile& f) { f.type = 12; }},
      {"type 32", [](TgaFile& f) { f.type = 32; }},
      {"depth 0", [](TgaFile& f) { f.depth = 0; }},
      {"depth 33", [](TgaFile& f) { f.depth = 33; }},
      {"interleave bit 6", [](TgaFile& f) { f.descriptor |= 0x40; }},
      {"interleave bit 7", [](TgaFile& f) { f.descriptor |= 0x80; }},
      {"16-bit map entries", [](TgaFile& f) { f.mapEntryBits = 16; }},
      {"map with 24-bit pixels",
       [](TgaFile& f) {
         f.mapLength = 1;
         f.mapEntryBits = 24;
       }},
      {"grey of 16 bits",
       [](TgaFile& f) {
         f.type = 3;
         f.depth = 16;
       }},
      {"width 0", [](TgaFile& f) { f.width = 0; }},
      {"height 0", [](TgaFile& f) { f.height = 0; }},
      {"one byte short", [](TgaFile& f) { f.rest.pop_back(); }},
      {"bottom-up, one byte short",
       [](TgaFile& f) {
         f.descriptor = 0;
         f.rest.pop_back();
       }},
      {"ID past the end", [](TgaFile& f) { f.idLength = 200; }},
      {"run-length packet across rows",
       [](TgaFile& f) {
         f.type = 10;
         f.rest = {0x82, 1, 2, 3, 0x00, 4, 5, 6};  // three pixels in a row of two
       }},
      {"run-length data cut short",
       [](TgaFile& f) {
         f.type = 10;
         f.rest = {0x81, 1, 2, 3, 0x01, 4, 5, 6};
       }},
      {"raw packet cut short",
       [](TgaFile& f) {
         f.type = 10;
         f.rest = {0x81, 1, 2, 3, 0x01, 4, 5, 6, 7, 8};
       }},
  };
  test::TempDir dir;
  ASSERT_NE(ReadBytes(dir, small().Bytes()), nullptr);
  for (const Case& c : cases) {
    TgaFile f = small();
    c.change(f);
    EXPECT_EQ(ReadBytes(dir, f.Bytes()), nullptr) << c.name;
  }
  // A colour map cut short.
  TgaFile mapped;
  mapped.type = 1;
  mapped.mapType = 1;
  mapped.mapLength = 4;
  mapped.mapEntryBits = 24;
  mapped.depth = 8;
  mapped.rest = Bytes(11, 0);
  EXPECT_EQ(ReadBytes(dir, mapped.Bytes()), nullptr);
  mapped.rest.resize(13);
  EXPECT_NE(ReadBytes(dir, mapped.Bytes()), nullptr);
  // A header cut short, and no file.
  EXPECT_EQ(ReadBytes(dir, small().Bytes().substr(0, 17)), nullptr);
  EXPECT_EQ(ReadTga(dir / "missing.tga"), nullptr);
}

// A hostile header cannot make the reader allocate for pixels the data
// cannot hold: a 65535 x 65535 run-length file of a few bytes is refused.
TEST(TgaReader, HugeDeclaredSizeWithLittleDataIsRefused) {
  test::TempDir dir;
  TgaFile f;
  f.type = 10;
  f.width = 65535;
  f.height = 65535;
  f.rest = Bytes(64, 0xFF);
  EXPECT_EQ(ReadBytes(dir, f.Bytes()), nullptr);
  f.type = 2;
  EXPECT_EQ(ReadBytes(dir, f.Bytes()), nullptr);
}

// Cuts of a run-length and a plain file are refused: every cut in the
// header and near the end, every 13th in between.
TEST(TgaReader, TruncatedFilesAreRefused) {
  test::TempDir dir;
  for (const char* name : {"coffee8_40_rle.tga", "chelsea16_24.tga"}) {
    const std::string whole = test::ReadFileBytes(test::DataPath(name));
    ASSERT_NE(ReadBytes(dir, whole), nullptr);
    for (size_t len = 0; len < whole.size(); ++len) {
      if (len > 40 && len + 40 < whole.size() && len % 13 != 0) continue;
      ASSERT_EQ(ReadBytes(dir, whole.substr(0, len)), nullptr) << name << " cut to " << len;
    }
  }
}

}  // namespace
}  // namespace kwz
