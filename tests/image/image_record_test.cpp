/*
 * Tests ImageRecord geometry and its palette helpers. They cover the row size, data size and
 * PackedFlag that AllocImage derives for each depth and packing, and the sizes it refuses. They
 * also check the 16 header bytes it fills, the grey ramp MakeGreyPalette builds, and which
 * palettes PaletteToGrey turns into grey records.
 */
#include "image/image_record.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kwz {
namespace {

struct GeometryCase {
  int width, bits;
  bool packed;
  uint32_t rowBytes;
  bool packedFlag;
};

TEST(ImageRecordTest, RowSizeFollowsDepthAndPacking) {
  // Packed rows have no rounding: 10 pixels at 2 bits take 3 bytes, and 3 bits take a nibble each,
  // so 10 pixels take 5 bytes. Unpacked depths of 4 bits or less use a nibble per pixel, rounded
  // up to four bytes (10 pixels: 5 bytes, so 8; 1 pixel: 4). Depths of 5 to 8 bits take one byte
  // per pixel, 12 and 15 bits two, 24 three and 32 four. Only the packed cases under 5 bits set
  // PackedFlag.
  const GeometryCase cases[] = {
      {10, 1, true, 2, true},   {10, 2, true, 3, true},  {10, 3, true, 5, true},
      {10, 4, true, 5, true},   {10, 4, false, 8, false}, {10, 1, false, 8, false},
      {3, 5, true, 3, false},   {3, 7, false, 3, false},  {3, 8, true, 3, false},
      {3, 15, false, 6, false}, {3, 24, false, 9, false}, {3, 32, false, 12, false},
      {3, 12, false, 6, false}, {1, 4, false, 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.bits << (c.packed ? " packed" : ""));
    auto image = AllocImage(c.width, 7, c.bits, false, c.packed);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->rowBytes(), c.rowBytes);
    EXPECT_EQ(image->dataSize(), 7 * c.rowBytes);
    EXPECT_EQ((image->layout() & PackedFlag) != 0, c.packedFlag);
    EXPECT_EQ(image->bitsPerPixel(), c.bits);
  }
}

TEST(ImageRecordTest, WideRowsKeepTheirFullSize) {
  // 30000 pixels of 24 bits: 90000 bytes per row, beyond a 16-bit field.
  auto image = AllocImage(30000, 2, 24, false, false);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->rowBytes(), 90000u);
  EXPECT_EQ(image->dataSize(), 180000u);
  // The 16-bit row field at header offset 4 keeps only 90000 & 0xFFFF = 24464, yet rowBytes and
  // row() still use the full 90000.
  EXPECT_EQ(Load16(image->headerBytes() + 4), 90000u & 0xFFFF);
  EXPECT_EQ(image->row(1), image->pixels() + 90000);
}

TEST(ImageRecordTest, RefusesGeometryItCannotRepresent) {
  EXPECT_FALSE(AllocImage(65535, 65535, 32, false, false));  // 17 GB of pixels
  // A width of 65536 cannot fit the 16-bit width field.
  EXPECT_FALSE(AllocImage(65536, 1, 8, false, false));
  // Depths must lie between 1 and 32; an empty 0 x 0 image is still accepted.
  EXPECT_FALSE(AllocImage(1, 1, 0, false, false));
  EXPECT_FALSE(AllocImage(1, 1, 33, false, false));
  EXPECT_TRUE(AllocImage(0, 0, 8, false, false));
}

TEST(ImageRecordTest, HeaderBytesAreTheFileLayout) {
  auto image = AllocImage(0x1234, 3, 8, true, false);
  ASSERT_TRUE(image);
  image->setLeft(0x0102);
  image->setTop(0x0304);
  // Little-endian fields: width at 0, height at 2, row bytes at 4 (0x1234 at one byte per pixel),
  // left at 6, top at 8, the format byte at 10, and at 12 the 32-bit data size 3 * 0x1234 =
  // 0x369C.
  const uint8_t expected[16] = {0x34, 0x12, 3, 0, 0x34, 0x12, 2, 1, 4, 3, 0x88, 0, 0x9C, 0x36, 0, 0};
  EXPECT_EQ(std::memcmp(image->headerBytes(), expected, 16), 0);
  EXPECT_EQ(image->paletteBytes(), 768u);
  // The palette sits right after the pixels and starts zeroed.
  for (size_t i = 0; i < 768; ++i) ASSERT_EQ(image->palette()[i], 0);
}

TEST(ImageRecordTest, PaletteOnlyForEightBitsOrLess) {
  auto image = AllocImage(4, 4, 24, true, false);
  ASSERT_TRUE(image);
  EXPECT_FALSE(image->hasPalette());
  EXPECT_EQ(image->paletteBytes(), 0u);
}

TEST(ImageRecordTest, GreyRampEntries) {
  uint8_t pal[3 * 256];
  MakeGreyPalette(1, pal);
  // Entry i is i * (256 >> bits): 128 for entry 1 at 1 bit, 15 * 16 = 240 for the last entry at 4
  // bits, and i itself at 8 bits.
  EXPECT_EQ(pal[0], 0);
  EXPECT_EQ(pal[3], 128);
  MakeGreyPalette(4, pal);
  EXPECT_EQ(pal[3 * 15 + 2], 240);
  MakeGreyPalette(8, pal);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(pal[3 * i + 1], i);
}

struct PaletteCase {
  const char* name;
  int bits;
  std::vector<uint8_t> entries;  // the first entries; the rest stay zero
  bool grey;
  bool becomesGrey;
};

TEST(ImageRecordTest, PaletteToGreyTurnsOnlyTheGreyRampIntoGrey) {
  // Only a palette equal to the ramp turns grey. At 1 bit, 0 and 128 do, but black and white does
  // not. An 8-bit palette with just two entries set is not the 256-entry ramp. A record already
  // flagged grey ends grey whatever its palette.
  const PaletteCase cases[] = {
      {"1-bit ramp", 1, {0, 0, 0, 128, 128, 128}, false, true},
      {"1-bit black and white", 1, {0, 0, 0, 255, 255, 255}, false, false},
      {"8-bit with two entries", 8, {0, 0, 0, 1, 1, 1}, false, false},
      {"grey record with any palette", 8, {9, 9, 9}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = AllocImage(2, 2, c.bits, true, true);
    ASSERT_TRUE(image);
    std::copy(c.entries.begin(), c.entries.end(), image->palette());
    if (c.grey) image->setFormat(image->format() | GreyFlag);
    PaletteToGrey(*image);
    EXPECT_EQ(image->hasPalette(), !c.becomesGrey);
    EXPECT_EQ(image->isGrey(), c.becomesGrey);
  }
  auto full = AllocImage(2, 2, 8, true, false);
  MakeGreyPalette(8, full->palette());
  PaletteToGrey(*full);
  // A full 8-bit ramp leaves only the depth and GreyFlag in the format.
  EXPECT_EQ(full->format(), 8 | GreyFlag);
}

}  // namespace
}  // namespace kwz
