/*
 * Tests the per-plane prediction filters: kind 0 (quantisation only), Med and Adaptive, each run
 * forward and inverse, both lossless and near-lossless with an error bound e. Test planes come
 * from PNM files and seeded generators and include one-sample, one-row and one-column shapes.
 * Forward passes overwrite the plane with codes and tally them in a 256-entry histogram.
 * Near-lossless passes also write the reconstruction the inverse must reproduce.
 */
#include "filter/prediction_filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/near_lossless_step.h"
#include "test_util.h"

namespace kwz {
namespace {

using Bytes = std::vector<uint8_t>;

struct Plane {
  std::string name;
  uint32_t w, h;
  Bytes samples;
};

// Channel `channel` of a binary PNM file with maximum value 255.
Plane ReadPnmChannel(const std::string& name, int channel) {
  const std::string bytes = test::ReadFileBytes(test::DataPath(name));
  std::istringstream header(bytes);
  std::string magic;
  uint32_t w = 0, h = 0, maxValue = 0;
  header >> magic >> w >> h >> maxValue;
  // tellg stops just past maxValue, and the + 1 skips the single whitespace byte before the binary
  // samples. P6 has three bytes per pixel; any other magic is read as one.
  const size_t start = static_cast<size_t>(header.tellg()) + 1;
  const int depth = magic == "P6" ? 3 : 1;
  Plane plane{name + "/" + std::to_string(channel), w, h, Bytes(static_cast<size_t>(w) * h)};
  for (size_t i = 0; i < plane.samples.size(); ++i) {
    // at() throws if the file is shorter than its header says.
    plane.samples[i] = static_cast<uint8_t>(bytes.at(start + i * depth + channel));
  }
  return plane;
}

Plane RandomPlane(uint32_t w, uint32_t h, uint32_t seed, bool smooth) {
  std::mt19937 rng(seed);
  Plane plane{std::to_string(w) + "x" + std::to_string(h) + (smooth ? " smooth" : " noise"), w, h,
              Bytes(static_cast<size_t>(w) * h)};
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // The wave is 218 or 38 in diagonal stripes of period 64 in x * 7 + y * 3. Noise of -4..4
      // keeps smooth samples within 34..222, so they never wrap.
      const int wave = static_cast<int>(128 + 90 * ((x * 7 + y * 3) % 64 < 32 ? 1 : -1));
      const int v = smooth ? wave + static_cast<int>(rng() % 9) - 4 : static_cast<int>(rng() % 256);
      plane.samples[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(v);
    }
  }
  return plane;
}

std::vector<Plane> TestPlanes() {
  // The shapes include one sample, a single row, a single column and odd sizes, where predictors
  // lack neighbours.
  std::vector<Plane> planes = {
      {"1x1", 1, 1, {200}},
      {"2x2", 2, 2, {0, 255, 255, 0}},
      RandomPlane(9, 1, 1, false),
      RandomPlane(1, 9, 2, false),
      RandomPlane(5, 3, 3, false),
      RandomPlane(37, 23, 4, true),
      RandomPlane(40, 30, 5, false),
      ReadPnmChannel("camera64.pgm", 0),
  };
  for (int c = 0; c < 3; ++c) planes.push_back(ReadPnmChannel("chelsea48.ppm", c));
  return planes;
}

uint32_t Total(const std::vector<uint32_t>& counts) {
  uint32_t sum = 0;
  for (uint32_t n : counts) sum += n;
  return sum;
}

// Every kind forward and back, lossless and near-lossless. For e > 0 the
// channel is the plane shifted by `shift` (as a decorrelated channel is), and
// the reconstruction must be what the decoder gets and lie within e of it.
TEST(PredictionFiltersTest, RoundTripsEveryKindAndBound) {
  for (const Plane& source : TestPlanes()) {
    const uint32_t w = source.w, h = source.h;
    const size_t n = source.samples.size();
    for (int kind = 0; kind <= 2; ++kind) {
      for (int e : {0, 1, 2, 3, 7, 15}) {
        for (int shift : {0, 77}) {
          // A shift only matters to near-lossless runs, so lossless runs use shift 0 alone.
          if (e == 0 && shift != 0) continue;
          SCOPED_TRACE(source.name + " kind " + std::to_string(kind) + " e " + std::to_string(e) +
                       " shift " + std::to_string(shift));
          Bytes plane = source.samples;
          Bytes channel(n);
          // channel is plane moved by shift mod 256. The filters see plane, while the bound is
          // checked on channel against r + shift, so wrapping past 255 is covered.
          for (size_t i = 0; i < n; ++i) channel[i] = static_cast<uint8_t>(plane[i] + shift);
          Bytes r = channel;
          std::vector<uint32_t> counts(256, 0);
          if (e == 0) {
            if (kind == 1) ForwardMed(plane.data(), w, h, counts.data());
            if (kind == 2) ForwardAdaptive(plane.data(), w, h, counts.data());
            // The near-lossless forms with e = 0 must give the same codes.
            Bytes plane2 = source.samples;
            Bytes r2 = source.samples;
            std::vector<uint32_t> counts2(256, 0);
            if (kind == 1) ForwardMedNearLossless(plane2.data(), w, h, r2.data(), 0, counts2.data());
            if (kind == 2) {
              ForwardAdaptiveNearLossless(plane2.data(), w, h, r2.data(), 0, counts2.data());
            }
            if (kind != 0) {
              EXPECT_EQ(plane2, plane);
              EXPECT_EQ(counts2, counts);
              EXPECT_EQ(r2, source.samples);
            }
          } else if (kind == 0) {
            QuantizePlane(plane.data(), w, h, r.data(), e);
          } else if (kind == 1) {
            ForwardMedNearLossless(plane.data(), w, h, r.data(), e, counts.data());
          } else {
            ForwardAdaptiveNearLossless(plane.data(), w, h, r.data(), e, counts.data());
          }
          // Kind 0 tallies nothing. Med counts every row after the first, (h - 1) * w, and
          // Adaptive also skips the first column, (h - 1) * (w - 1). For 40 x 30 these are 1160
          // and 1131.
          const uint32_t counted = kind == 0 ? 0 : kind == 1 ? (h - 1) * w : (h - 1) * (w - 1);
          EXPECT_EQ(Total(counts), counted);
          if (kind != 0) {
            EXPECT_EQ(plane[0], source.samples[0]);
          }

          if (kind == 0) DequantizePlane(plane.data(), w, h, e);
          if (kind == 1) InverseMed(plane.data(), w, h, e);
          if (kind == 2) InverseAdaptive(plane.data(), w, h, e);
          if (e == 0) {
            ASSERT_EQ(plane, source.samples);
            continue;
          }
          // The inverse must reproduce the encoder's reconstruction exactly, not merely within e.
          ASSERT_EQ(plane, r);
          for (size_t i = 0; i < n; ++i) {
            ASSERT_LE(AbsDiff(channel[i], static_cast<uint8_t>(r[i] + shift)), e) << i;
          }
        }
      }
    }
  }
}

TEST(PredictionFiltersTest, MedianCodesOfASmallPlane) {
  // Row 1: column 0 from above (+2), then NW below both neighbours gives the
  // larger (20, +10), then NW between them gives W + N - NW (25, -20).
  Bytes plane = {10, 20, 15, 12, 30, 5};
  std::vector<uint32_t> counts(256, 0);
  ForwardMed(plane.data(), 3, 2, counts.data());
  // A difference d is coded as 2d when d >= 0 and -2d - 1 otherwise. Row 0 codes +10 as 20 and 15
  // - 20 = -5 as 9, and row 1's +2, +10 and -20 become 4, 20 and 39.
  EXPECT_EQ(plane, (Bytes{10, 20, 9, 4, 20, 39}));
  // Only row 1's three codes are counted.
  EXPECT_EQ(Total(counts), 3u);
  EXPECT_EQ(counts[4] + counts[20] + counts[39], 3u);
}

TEST(PredictionFiltersTest, OneSamplePlane) {
  // counts is shared by every run, so the final total shows that no run counted anything.
  std::vector<uint32_t> counts(256, 0);
  for (int kind = 1; kind <= 2; ++kind) {
    for (int e : {0, 3}) {
      Bytes plane = {77};
      // r starts at 80, so the check on r[0] shows that the pass writes the reconstruction, 77,
      // into it.
      Bytes r = {80};
      if (kind == 1 && e == 0) ForwardMed(plane.data(), 1, 1, counts.data());
      if (kind == 1 && e > 0) ForwardMedNearLossless(plane.data(), 1, 1, r.data(), e, counts.data());
      if (kind == 2 && e == 0) ForwardAdaptive(plane.data(), 1, 1, counts.data());
      if (kind == 2 && e > 0) {
        ForwardAdaptiveNearLossless(plane.data(), 1, 1, r.data(), e, counts.data());
      }
      EXPECT_EQ(plane[0], 77);
      if (e > 0) {
        EXPECT_EQ(r[0], 77);
      }
    }
  }
  EXPECT_EQ(Total(counts), 0u);
  Bytes plane = {2};
  Bytes r = {2};
  // Quantising sample 2 with e = 1 stores code 0 and reconstructs 1, which is within 1 of the
  // sample.
  QuantizePlane(plane.data(), 1, 1, r.data(), 1);
  EXPECT_EQ(plane[0], 0);
  EXPECT_EQ(r[0], 1);
}

TEST(PredictionFiltersTest, AdaptiveCodesOnlyZerosOnAConstantPlane) {
  for (int e : {0, 2}) {
    Bytes plane(13 * 7, 93);
    Bytes r = plane;
    std::vector<uint32_t> counts(256, 0);
    if (e == 0) ForwardAdaptive(plane.data(), 13, 7, counts.data());
    if (e > 0) ForwardAdaptiveNearLossless(plane.data(), 13, 7, r.data(), e, counts.data());
    EXPECT_EQ(plane[0], 93);
    EXPECT_TRUE(std::all_of(plane.begin() + 1, plane.end(), [](uint8_t c) { return c == 0; }));
    // Zeros in the first row and first column are written but not counted, leaving 6 * 12 of the
    // 91 samples.
    EXPECT_EQ(counts[0], 6u * 12u);
  }
}

TEST(PredictionFiltersTest, ExactResidualAtTheByteEdge) {
  // 254 after 250 with e = 3: the quantised +7 would wrap to 1.
  Bytes plane = {250, 254};
  Bytes r = plane;
  std::vector<uint32_t> counts(256, 0);
  ForwardMedNearLossless(plane.data(), 2, 1, r.data(), 3, counts.data());
  // Although e = 3 would allow an error, both the reconstruction and the decoded plane must equal
  // the input.
  EXPECT_EQ(r, (Bytes{250, 254}));
  InverseMed(plane.data(), 2, 1, 3);
  EXPECT_EQ(plane, (Bytes{250, 254}));
}

}  // namespace
}  // namespace kwz
