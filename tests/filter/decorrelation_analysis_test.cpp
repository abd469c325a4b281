/*
 * Checks the analysis that picks a channel order, offsets and weights for inter-channel
 * prediction. Decorrelated rebuilds each predicted plane with the transform's own rounding terms,
 * ExpectValidTable checks that the returned table is a permutation with weights in -64..191, and
 * Photo makes edited copies of a test photograph so that exact relations between channels are
 * known in advance. Further tests cover reuse of a KeptAnalysis across calls, the choice of offset
 * from a histogram of differences, and the truncation and clamping of least-squares weights.
 */
#include "filter/decorrelation_analysis.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "image/pnm.h"
#include "image/tga.h"
#include "filter/decorrelation_offsets.h"
#include "filter/least_squares.h"
#include "test_util.h"

namespace kwz {
namespace {

// The channel at position 1, 2 or 3 after decorrelation with the table:
// (x - offset - prediction) mod 256, the prediction made from the samples.
std::vector<uint8_t> Decorrelated(const ImageRecord& image, const ChannelRecord* channels, int ch) {
  const int bytes = image.bytesPerPixel();
  const int pos = channels[ch].position;
  // r0 and r1 are the channels at positions 0 and 1, and a channel at position 2 is predicted from
  // these, whatever their channel numbers.
  const int r0 = channels[0].channelAtPosition;
  const int r1 = channels[1].channelAtPosition;
  const int32_t* w = channels[ch].coef;
  std::vector<uint8_t> plane;
  const uint8_t* p = image.pixels();
  for (size_t i = 0; i < static_cast<size_t>(image.width()) * image.height(); ++i, p += bytes) {
    int32_t pred = 0;
    if (pos == 1) pred = p[r0];
    // On a signed sum, >> 7 is a floor division by 128, so weights are in units of 1/128. Weights
    // 128 and 0 give (128 * s + 40) >> 7 = s for every byte s, which is an exact copy.
    if (pos == 2) pred = (w[0] * p[r0] + w[1] * p[r1] + 40) >> 7;
    // Position 3 reads bytes 0..2 by index, not through channelAtPosition, and rounds with 63. A
    // weight of 128 on one byte also returns that byte exactly here.
    if (pos == 3) pred = (w[0] * p[0] + w[1] * p[1] + w[2] * p[2] + 63) >> 7;
    // Position 0 leaves pred at 0, so its plane is just the sample minus the offset. The cast
    // wraps the difference into 0..255.
    plane.push_back(static_cast<uint8_t>(p[ch] - channels[ch].offset - pred));
  }
  return plane;
}

// The value of a constant plane, or -1.
int ConstantValue(const std::vector<uint8_t>& plane) {
  for (uint8_t v : plane) {
    if (v != plane[0]) return -1;
  }
  // An empty plane gives -1, as a varying one does, so a caller can test value >= 0 to mean
  // constant.
  return plane.empty() ? -1 : plane[0];
}

void ExpectValidTable(const ChannelRecord* channels, int bytes) {
  // With one or two bytes per pixel only position 0 is in use, so every channel must stay where it
  // is. With three, channels 0..2 may be permuted, and with four, channel 3 is still held at
  // position 3 by the last check.
  const int used = bytes < 3 ? 1 : bytes;
  bool seen[4] = {};
  for (int c = 0; c < 4; ++c) {
    const int pos = channels[c].position;
    ASSERT_LT(pos, 4);
    if (c >= used) {
      EXPECT_EQ(pos, c);
    }
    // seen catches two channels claiming the same position, and the next check makes
    // channelAtPosition the inverse of position.
    EXPECT_FALSE(seen[pos]);
    seen[pos] = true;
    EXPECT_EQ(channels[pos].channelAtPosition, c);
    EXPECT_EQ(channels[c].mode, 0);
    // All three weights are checked, even for positions that use fewer, so unused weights must
    // also stay in -64..191.
    for (int32_t w : channels[c].coef) {
      EXPECT_GE(w, -64);
      EXPECT_LE(w, 191);
    }
  }
  if (bytes == 4) {
    EXPECT_EQ(channels[3].position, 3);
  }
}

// The 48 x 32 photograph's three channels, and a fourth byte when asked.
std::unique_ptr<ImageRecord> Photo(int bits, const std::function<void(uint8_t* pixel)>& edit = {}) {
  auto src = ReadPnm(test::DataPath("chelsea48.ppm"));
  EXPECT_NE(src, nullptr);
  if (!src) return nullptr;
  // The photo's three bytes are copied into an image of the requested depth. For 32 bits the
  // fourth byte is the low byte of i * 7, a ramp unrelated to the colours. edit runs last, so it
  // can overwrite any byte.
  auto image = AllocImage(src->width(), src->height(), bits, false, false);
  const int bytes = image->bytesPerPixel();
  for (size_t i = 0; i < static_cast<size_t>(src->width()) * src->height(); ++i) {
    uint8_t* p = image->pixels() + i * bytes;
    std::memcpy(p, src->pixels() + i * 3, 3);
    if (bytes == 4) p[3] = static_cast<uint8_t>(i * 7);
    if (edit) edit(p);
  }
  return image;
}

// Every field is set away from the identity layout, so a test can see that the analysis overwrites
// each field rather than leaving its input in place.
ChannelRecord Junk() {
  ChannelRecord r;
  r.position = 3;
  r.channelAtPosition = 2;
  r.mode = 13;
  r.offset = 99;
  r.coef[0] = r.coef[1] = r.coef[2] = 77;
  return r;
}

TEST(DecorrelationAnalysisTest, OneAndTwoBytePixelsResetTheTable) {
  for (int bits : {8, 16}) {
    auto image = AllocImage(9, 7, bits, false, false);
    std::mt19937 rng(bits);
    for (uint32_t i = 0; i < image->dataSize(); ++i)
      image->pixels()[i] = static_cast<uint8_t>(rng());
    ChannelRecord channels[4] = {Junk(), Junk(), Junk(), Junk()};
    // With fewer than three bytes the table must come back as the identity with zero offsets and
    // weights, whatever it held before.
    AnalyseDecorrelation(*image, AnalysisOptions{}, channels);
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(channels[c].position, c);
      EXPECT_EQ(channels[c].channelAtPosition, c);
      EXPECT_EQ(channels[c].mode, 0);
      EXPECT_EQ(channels[c].offset, 0);
      for (int32_t w : channels[c].coef) EXPECT_EQ(w, 0);
    }
  }
}

// Channels that are copies of others, up to a constant, are predicted
// exactly: the decorrelated channel is constant, and from position 2 on,
// where the offsets are placed among 1024 differences, all zeros (at
// position 1 the offset only keeps differences 0..255 from wrapping).
TEST(DecorrelationAnalysisTest, CopiedChannelsDecorrelateToZero) {
  struct Case {
    const char* name;
    int bits;
    std::function<void(uint8_t*)> edit;
    int exactFrom;  // positions from here on are predicted exactly
  };
  // In "all shifted copies" both channels 1 and 2 derive from channel 0, so whichever order is
  // chosen, position 1 already holds a copy up to a constant.
  const Case cases[] = {
      {"channel 2 = channel 0", 24, [](uint8_t* p) { p[2] = p[0]; }, 2},
      {"channel 0 = channel 1 + 100", 24,
       [](uint8_t* p) { p[0] = static_cast<uint8_t>(p[1] + 100); }, 2},
      {"all shifted copies", 24,
       [](uint8_t* p) {
         p[1] = static_cast<uint8_t>(p[0] + 37);
         p[2] = static_cast<uint8_t>(p[0] - 90);
       },
       1},
      {"channel 3 = channel 1", 32, [](uint8_t* p) { p[3] = p[1]; }, 3},
      {"channel 3 = channel 2 + 17", 32, [](uint8_t* p) { p[3] = static_cast<uint8_t>(p[2] + 17); },
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = Photo(c.bits, c.edit);
    ASSERT_NE(image, nullptr);
    ChannelRecord channels[4];
    AnalyseDecorrelation(*image, AnalysisOptions{}, channels);
    const int bytes = c.bits / 8;
    ExpectValidTable(channels, bytes);
    for (int pos = c.exactFrom; pos < bytes; ++pos) {
      const int ch = channels[pos].channelAtPosition;
      const int value = ConstantValue(Decorrelated(*image, channels, ch));
      // At position 1 the plane is x - offset - p[r0]: a constant whose value depends on the
      // chosen offset, so only its constancy is checked.
      if (pos == 1) {
        EXPECT_GE(value, 0) << "position 1";
      } else {
        EXPECT_EQ(value, 0) << "position " << pos;
      }
      // An exact copy takes a plain difference, not a fitted weight near 128.
      if (pos >= 2) {
        int ones = 0;
        for (int32_t w : channels[ch].coef) {
          EXPECT_TRUE(w == 0 || w == 128) << w;
          ones += w == 128;
        }
        // Exactly one weight of 128 makes the prediction copy one byte unchanged, since (128 * s +
        // 40) >> 7 and (128 * s + 63) >> 7 both equal s.
        EXPECT_EQ(ones, 1);
      }
    }
  }
}

TEST(DecorrelationAnalysisTest, ChannelThreeTakesTheExactDifference) {
  auto image = Photo(32, [](uint8_t* p) { p[3] = p[1]; });
  ASSERT_NE(image, nullptr);
  ChannelRecord channels[4];
  AnalyseDecorrelation(*image, AnalysisOptions{}, channels);
  // Channel 3's weights index bytes 0..2 directly, so coef[1] = 128 names byte 1, and the exact
  // difference needs no offset.
  EXPECT_EQ(channels[3].coef[0], 0);
  EXPECT_EQ(channels[3].coef[1], 128);
  EXPECT_EQ(channels[3].coef[2], 0);
  EXPECT_EQ(channels[3].offset, 0);
}

TEST(DecorrelationAnalysisTest, MeanOfTwoChannelsIsPredictedFromBoth) {
  // With both weights exactly 64, (64 * (p0 + p1) + 40) >> 7 equals the truncated mean. For
  // example, p0 = 11 and p1 = 12 give 1512 >> 7 = 11.
  auto image = Photo(24, [](uint8_t* p) { p[2] = static_cast<uint8_t>((p[0] + p[1]) / 2); });
  ASSERT_NE(image, nullptr);
  for (bool refine : {false, true}) {
    ChannelRecord channels[4];
    AnalysisOptions options;
    options.refine = refine;
    AnalyseDecorrelation(*image, options, channels);
    ExpectValidTable(channels, 3);
    // Channel 2 holds the mean, so it must be the one placed at position 2, where it is predicted
    // from the other two.
    EXPECT_EQ(channels[2].position, 2);
    EXPECT_NEAR(channels[2].coef[0], 64, 4);
    EXPECT_NEAR(channels[2].coef[1], 64, 4);
    // Truncated means stay within 0..1 of the rounded prediction.
    for (uint8_t v : Decorrelated(*image, channels, 2)) {
      // Adding the offset back gives x - prediction mod 256, so a prediction one too high would
      // show as 255 and fail.
      EXPECT_LE(static_cast<uint8_t>(v + channels[2].offset), 1) << int(v);
    }
  }
}

TEST(DecorrelationAnalysisTest, RealAndTinyImagesGiveValidTables) {
  std::vector<std::unique_ptr<ImageRecord>> images;
  images.push_back(ReadPnm(test::DataPath("chelsea48.ppm")));
  images.push_back(ReadTga(test::DataPath("chelsea32_40.tga")));
  std::mt19937 rng(3);
  // Random images as small as 1 x 1 and 0 x 0 give the fits empty and single-sample sums.
  for (auto [w, h, bits] : {std::tuple{1, 1, 24}, {2, 1, 32}, {1, 5, 24}, {3, 3, 32}, {0, 0, 24}}) {
    images.push_back(AllocImage(w, h, bits, false, false));
    for (uint32_t i = 0; i < images.back()->dataSize(); ++i) {
      images.back()->pixels()[i] = static_cast<uint8_t>(rng());
    }
  }
  for (const auto& image : images) {
    ASSERT_NE(image, nullptr);
    // Every combination of the three option fields runs, eight per image, and each starts from a
    // junk table.
    for (int fsq : {1, 9}) {
      for (bool refine : {false, true}) {
        for (bool slow : {false, true}) {
          SCOPED_TRACE(testing::Message() << image->width() << "x" << image->height() << " fsq "
                                          << fsq << " refine " << refine << " slow " << slow);
          ChannelRecord channels[4] = {Junk(), Junk(), Junk(), Junk()};
          AnalyseDecorrelation(*image, AnalysisOptions{fsq, refine, slow}, channels);
          ExpectValidTable(channels, image->bytesPerPixel());
        }
      }
    }
  }
}

// A kept analysis stands in for one made with the same options only; made
// with others, it is made again (and kept in its place).
TEST(DecorrelationAnalysisTest, KeptAnalysisIsReusedForTheSameOptionsOnly) {
  auto image = ReadPnm(test::DataPath("chelsea48.ppm"));
  ASSERT_NE(image, nullptr);
  // same compares position, offset and weights, but not mode or channelAtPosition.
  auto same = [](const ChannelRecord* a, const ChannelRecord* b) {
    for (int c = 0; c < 4; ++c) {
      if (a[c].position != b[c].position || a[c].offset != b[c].offset ||
          a[c].coef[0] != b[c].coef[0] || a[c].coef[1] != b[c].coef[1] ||
          a[c].coef[2] != b[c].coef[2]) {
        return false;
      }
    }
    return true;
  };
  const AnalysisOptions slow{1, true, true}, fast{1, false, false};
  ChannelRecord own[4], fromKept[4];
  AnalyseDecorrelation(*image, slow, own);
  KeptAnalysis kept;
  // A kept analysis made on first use must match one made without keeping.
  AnalyseDecorrelation(*image, slow, fromKept, &kept);
  EXPECT_TRUE(kept.made);
  EXPECT_TRUE(same(own, fromKept));
  // Kept: a black image gets the photo's table under the same options...
  auto black = AllocImage(48, 48, 24, false, false);
  std::memset(black->pixels(), 0, black->dataSize());
  // With matching options the kept photo table is returned, although the black image would give a
  // different table of its own.
  AnalyseDecorrelation(*black, slow, fromKept, &kept);
  EXPECT_TRUE(same(own, fromKept));
  // ...and its own under other options.
  ChannelRecord blackOwn[4];
  AnalyseDecorrelation(*black, fast, blackOwn);
  // This is an ASSERT because if the two tables were equal, the next check could not tell reuse
  // from a fresh analysis.
  ASSERT_FALSE(same(own, blackOwn));
  AnalyseDecorrelation(*black, fast, fromKept, &kept);
  EXPECT_TRUE(same(blackOwn, fromKept));
  // The kept record now carries the fast options in place of the slow ones.
  EXPECT_EQ(kept.options, fast);
}

TEST(DecorrelationOffsetsTest, OffsetEndsTheLastFullestRun) {
  struct Case {
    int bins;
    std::vector<std::pair<int, uint32_t>> counts;  // bin, count
    uint8_t offset;
  };
  const Case cases[] = {
      {1024, {}, 0},                             // empty: the last run, ending at 1023
      {1024, {{600, 5}}, 88},                    // the run 345..600
      {1024, {{300, 4}, {700, 4}}, 188},         // tie: the later run, ending at 955
      {1024, {{300, 5}, {700, 4}}, 44},          // ending at 555
      {512, {{0, 3}, {9, 1}}, 0},                // only the first run holds both
      {512, {{256, 9}, {300, 1}, {511, 1}}, 0},  // 256..511
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> hist(c.bins, 0);
    // Bins not listed stay zero, so an empty list gives a flat histogram in which every run is
    // equally full.
    for (auto [bin, n] : c.counts) hist[bin] = n;
    EXPECT_EQ(OffsetOfRun(hist.data(), c.bins), c.offset);
  }
}

TEST(LeastSquaresTest, WeightsAreTruncatedAndClamped) {
  // Sums for d1, d2 uncorrelated with unit-ish energy; target = u*d1 + v*d2.
  struct Case {
    double u, v;
    int32_t a, b;
  };
  const Case cases[] = {
      {1.0, 0.0, 127, 0},  // the 0.1 in the determinant keeps an exact weight just below 128
      {0.5, 0.5, 63, 63},
      {3.0, -1.0, 191, -64},
      {-2.0, 1.25, -64, 159},
  };
  // The cross sum is zero, so each weight depends only on its own pair: r1 = u * s11 makes the
  // exact weight 128 * u. For example, 3.0 gives 384, clamped to 191; -1.0 gives -128, clamped to
  // -64; 1.25 gives 160, which truncates to 159.
  const double s11 = 1000, s22 = 2000;
  for (const Case& c : cases) {
    const TwoWeights w = FitTwo(s11, s22, 0, c.u * s11, c.v * s22);
    EXPECT_EQ(w.a, c.a) << c.u << " " << c.v;
    EXPECT_EQ(w.b, c.b) << c.u << " " << c.v;
  }
  // All-zero sums and a NaN coefficient both give zero weights.
  const TwoWeights flat = FitTwo(0, 0, 0, 0, 0);
  EXPECT_EQ(flat.a, 0);
  EXPECT_EQ(flat.b, 0);
  EXPECT_EQ(CoefficientOf(std::nan("")), 0);

  // A diagonal of 1000 with right sides 0, 500 and -2000 gives exact weights 0, 64 and -256. The
  // expected 0, 63 and -64 show the truncation below an exact value and the clamp at -64.
  const double m[3][3] = {{1000, 0, 0}, {0, 1000, 0}, {0, 0, 1000}};
  const double r[3] = {0, 500, -2000};
  int32_t w[3];
  FitThree(m, r, w);
  EXPECT_EQ(w[0], 0);
  EXPECT_EQ(w[1], 63);
  EXPECT_EQ(w[2], -64);
}

}  // namespace
}  // namespace kwz
