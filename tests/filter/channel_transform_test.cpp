// Inter-channel prediction: its rounding terms, and extraction followed by
// insertion restoring every channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "filter/channel_transform.h"

namespace kwz {
namespace {

// Three-byte pixels; channel 2 at position 2 predicted from channels 0 and 1.
struct ThreeChannels {
  ChannelRecord channels[4];
  ThreeChannels(int32_t a, int32_t b, uint8_t offset) {
    ResetChannels(channels);
    channels[2].mode = DecorrelateBit;
    channels[2].coef[0] = a;
    channels[2].coef[1] = b;
    channels[2].offset = offset;
  }
};

TEST(ChannelTransformTest, PredictionOfThePositionTwoChannel) {
  const struct {
    int32_t a, b;
    uint8_t r0, r1, x;
    uint8_t expected;  // x - prediction, offset 0
  } cases[] = {
      {128, 0, 200, 7, 201, 1},     // exact difference from position 0
      {0, 128, 200, 7, 10, 3},      // exact difference from position 1
      {64, 64, 10, 11, 10, 0},      // (640 + 704 + 40) / 128 = 10
      {64, 64, 11, 12, 12, 1},      // (704 + 768 + 40) / 128 = 11
      {-64, 191, 255, 0, 0, 128},   // floor((-16320 + 40) / 128) = -128
      {191, 191, 255, 255, 0, 7},   // (97410 + 40) / 128 = 761, low byte 249
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << "," << c.b);
    ThreeChannels t(c.a, c.b, 0);
    uint8_t pixel[3] = {c.r0, c.r1, c.x};
    PixelArray image{pixel, 1, 3};
    uint8_t plane = 0;
    ExtractChannel(image, t.channels, 2, &plane);
    EXPECT_EQ(plane, c.expected);
  }
}

TEST(ChannelTransformTest, FourthChannelUsesBytesZeroToTwoAndRoundingTermSixtyThree) {
  ChannelRecord channels[4];
  ResetChannels(channels);
  channels[3].mode = DecorrelateBit;
  channels[3].coef[0] = 1;
  channels[3].coef[1] = 0;
  channels[3].coef[2] = 0;
  uint8_t pixel[4] = {65, 0, 0, 9};
  PixelArray image{pixel, 1, 4};
  uint8_t plane = 0;
  ExtractChannel(image, channels, 3, &plane);
  EXPECT_EQ(plane, 8);  // (65 + 63) / 128 = 1
}

// Any order, offsets and coefficients: extracting the channels in coding
// order and inserting them back in the same order restores the image.
TEST(ChannelTransformTest, InsertUndoesExtractInCodingOrder) {
  std::mt19937 rng(5);
  for (int round = 0; round < 50; ++round) {
    const int b = 1 + round % 4;
    const size_t count = 97;
    std::vector<uint8_t> original(count * b);
    for (auto& v : original) v = static_cast<uint8_t>(rng());
    ChannelRecord channels[4];
    ResetChannels(channels);
    // A random order for channels 0..2; a fourth channel keeps position 3.
    int order[4] = {0, 1, 2, 3};
    std::shuffle(order, order + std::min(b, 3), rng);
    for (int p = 0; p < b; ++p) {
      channels[p].channelAtPosition = static_cast<uint8_t>(order[p]);
      channels[order[p]].position = static_cast<uint8_t>(p);
    }
    for (int c = 0; c < b; ++c) {
      if (channels[c].position > 0 && rng() % 4 != 0) channels[c].mode = DecorrelateBit;
      channels[c].offset = static_cast<uint8_t>(rng());
      for (int32_t& k : channels[c].coef) k = static_cast<int32_t>(rng() % 256) - 64;
    }
    std::vector<uint8_t> pixels = original;
    PixelArray image{pixels.data(), count, b};
    std::vector<std::vector<uint8_t>> planes(b, std::vector<uint8_t>(count));
    for (int p = 0; p < b; ++p) ExtractChannel(image, channels, order[p], planes[p].data());
    std::fill(pixels.begin(), pixels.end(), 0);
    for (int p = 0; p < b; ++p) InsertChannel(image, channels, order[p], planes[p].data());
    EXPECT_EQ(pixels, original) << "round " << round;
  }
}

}  // namespace
}  // namespace kwz
