#include "slowcoder/slow_coder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "image/bmp.h"
#include "image/pnm.h"
#include "image/tga.h"
#include "slowcoder/pixel_image.h"
#include "slowcoder/value_set.h"
#include "test_util.h"

namespace kwz {
namespace {

// Codes the image's pixels with the slow coder's pixel model (model flag 0)
// and decodes them again; returns the coded bytes.
std::vector<uint8_t> RoundTrip(const ImageHeader& header, const uint8_t* pixels, size_t size,
                               SlowWorkspace& ws) {
  const ChannelCoding pixelModel;  // model flag 0
  BitWriter bs;
  bs.BeginWrite(size + 0x20000);
  std::vector<uint8_t> input(pixels, pixels + size);
  SlowEncode(bs, pixelModel, nullptr, ws, header, input.data(), input.data());
  EXPECT_EQ(std::memcmp(input.data(), pixels, size), 0) << "the encoder changed its input";
  const size_t n = bs.FinishWrite();
  std::vector<uint8_t> coded(bs.data(), bs.data() + n);

  BitReader reader(coded);
  std::vector<uint8_t> decoded(size, 0xEE);
  SlowWorkspace decodeSpace;
  EXPECT_TRUE(SlowDecode(reader, pixelModel, nullptr, decodeSpace, header, decoded.data()));
  EXPECT_FALSE(reader.bad());
  EXPECT_EQ(reader.readPosition(), n);
  EXPECT_TRUE(decoded == std::vector<uint8_t>(pixels, pixels + size));
  return coded;
}

ImageHeader HeaderOf(int width, int height, int bits, bool packed) {
  ImageHeader h;
  EXPECT_TRUE(SetImageGeometry(h, width, height, bits, packed));
  return h;
}

TEST(SlowCoder, PixelModelRoundTripsRealImages) {
  struct Case {
    const char* file;
    std::unique_ptr<ImageRecord> (*read)(const std::string&);
  };
  const Case cases[] = {
      {"camera64.pgm", ReadPnm}, {"horse.pbm", ReadPnm},     {"horse1.bmp", ReadBmp},
      {"logo4.bmp", ReadBmp},    {"coffee8.bmp", ReadBmp},   {"chelsea48.ppm", ReadPnm},
      {"chelsea32_40.tga", ReadTga}, {"chelsea16_24.tga", ReadTga},
  };
  SlowWorkspace ws;  // shared: every coding must start from reset tables
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto image = c.read(test::DataPath(c.file));
    ASSERT_NE(image, nullptr);
    const auto coded = RoundTrip(image->header(), image->pixels(), image->dataSize(), ws);
    // The same image coded again gives the same bytes.
    EXPECT_EQ(RoundTrip(image->header(), image->pixels(), image->dataSize(), ws), coded);
  }
}

TEST(SlowCoder, PixelModelEdgeCases) {
  SlowWorkspace ws;
  std::mt19937 rng(7);
  struct Case {
    int width, height, bits;
    bool packed;
    int pattern;  // 0 flat, 1 noise, 2 few values, 3 stripes
  };
  const Case cases[] = {
      {1, 1, 8, false, 0},    {1, 40, 8, false, 1},  {40, 1, 8, false, 1},  {5, 3, 8, false, 0},
      {300, 200, 8, false, 0}, {64, 64, 8, false, 1}, {64, 64, 8, false, 2}, {61, 37, 8, false, 3},
      {33, 17, 1, true, 1},   {33, 17, 2, true, 2},  {33, 17, 3, true, 1},  {33, 17, 4, false, 1},
      {33, 17, 3, false, 2},  {20, 9, 5, false, 1},  {20, 9, 7, false, 3},  {64, 64, 16, false, 1},
      {64, 64, 16, false, 2}, {130, 70, 24, false, 1}, {40, 40, 32, false, 2}, {40, 40, 12, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bits << " p"
                                    << c.pattern);
    const ImageHeader h = HeaderOf(c.width, c.height, c.bits, c.packed);
    PixelLayout l;
    l.width = h.width;
    l.height = h.height;
    l.bits = c.bits;
    l.packed = c.packed;
    std::vector<uint8_t> pixels(h.dataSize, 0);
    const uint32_t stride = l.PixelStride();
    const uint32_t max = c.bits >= 32 ? 0xFFFFFFFFu : (1u << c.bits) - 1;
    for (uint32_t y = 0; y < h.height; ++y) {
      for (uint32_t x = 0; x < h.width; ++x) {
        uint32_t v = 0;
        if (c.pattern == 1) v = static_cast<uint32_t>(rng()) & max;
        if (c.pattern == 2) v = static_cast<uint32_t>(rng() % 5) * 3 & max;
        if (c.pattern == 3) v = (x / 3 + y) % 4 & max;
        if (stride <= 8) {
          const uint32_t bit = x * stride;
          pixels[y * h.rowBytes + bit / 8] |= static_cast<uint8_t>(v << (8 - stride - bit % 8));
        } else {
          for (uint32_t j = 0; j < stride / 8; ++j) {
            pixels[y * h.rowBytes + x * (stride / 8) + j] = static_cast<uint8_t>(v >> (8 * j));
          }
        }
      }
    }
    RoundTrip(h, pixels.data(), pixels.size(), ws);
  }
}

// A wide image's value list goes in the order that codes smallest: the same
// values, fewer bits than in increasing order when the low byte takes few
// values in long runs and the high byte many (as a decorrelated chart's
// colours do), and the increasing order kept when nothing is cheaper. Any
// order decodes: the 24-bit images above, and one built so.
TEST(SlowCoder, WideValueListsTakeTheirCheapestOrder) {
  std::vector<uint32_t> values;
  for (uint32_t k = 0; k < 1500; ++k) {
    values.push_back((k * 37 % 251) << 16 | (k * 11 % 13) << 8 | (k / 500));
  }
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  std::vector<uint32_t> ordered = values;
  OrderWideValueList(3, ordered);
  EXPECT_NE(ordered, values);
  EXPECT_LT(WideValueListBits(3, ordered), WideValueListBits(3, values));
  std::vector<uint32_t> same = ordered;
  std::sort(same.begin(), same.end());
  EXPECT_EQ(same, values);

  const std::vector<uint32_t> few = {1, 2, 3};
  std::vector<uint32_t> kept = few;
  OrderWideValueList(3, kept);
  EXPECT_EQ(kept, few);

  // An image of those values, each once and then again in reverse.
  const ImageHeader h = HeaderOf(static_cast<int>(values.size()), 2, 24, false);
  std::vector<uint8_t> pixels(h.dataSize);
  for (size_t i = 0; i < values.size(); ++i) {
    for (int j = 0; j < 3; ++j) {
      pixels[3 * i + j] = static_cast<uint8_t>(values[i] >> (8 * j));
      pixels[h.rowBytes + 3 * i + j] = static_cast<uint8_t>(values[values.size() - 1 - i] >> (8 * j));
    }
  }
  SlowWorkspace ws;
  RoundTrip(h, pixels.data(), pixels.size(), ws);
}

TEST(SlowCoder, FlatImageCodesInAFewBytes) {
  SlowWorkspace ws;
  const ImageHeader h = HeaderOf(1024, 1024, 8, false);
  std::vector<uint8_t> pixels(h.dataSize, 77);
  EXPECT_LT(RoundTrip(h, pixels.data(), pixels.size(), ws).size(), 400u);
}

TEST(SlowCoder, ModelFlagWithKindZeroIsRefused) {
  SlowWorkspace ws;
  const ChannelCoding kind0WithModel{0, 1, 0, false};
  const std::vector<uint8_t> readerBytes = std::vector<uint8_t>(64, 0x97);
  BitReader reader(readerBytes);
  std::vector<uint8_t> plane(16 * 16);
  EXPECT_FALSE(SlowDecode(reader, kind0WithModel, nullptr, ws, HeaderOf(16, 16, 8, false), plane.data()));
}

}  // namespace
}  // namespace kwz
