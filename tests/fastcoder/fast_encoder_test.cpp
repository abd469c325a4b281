// The fast encoder's own decisions: class boundaries, thresholds, the parse
// choices per filter kind, estimate-only mode, determinism and size.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "fastcoder/class_boundaries.h"
#include "fastcoder/estimate_cost.h"
#include "fastcoder/fast_coder.h"
#include "fastcoder/fast_encoder_planes.h"
#include "fastcoder/fast_parse.h"
#include "fastcoder/fast_tables.h"
#include "fastcoder/fast_workspace.h"
#include "fastcoder/rank_list.h"
#include "fastcoder/threshold_search.h"
#include "test_util.h"

namespace kwz {
namespace {

using test::Coded;
using test::DataPath;
using test::FastEncodePlane;
using test::ImagePlane;
using test::Plane;

uint32_t ReadBits(const std::vector<uint8_t>& bytes, uint32_t at, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v |= uint32_t{(bytes[(at + i) / 8] >> ((at + i) % 8)) & 1u} << i;
  return v;
}

std::unique_ptr<ParseOutput> Parse(const Plane& plane, int kind, int flag) {
  ClassTable classes;
  if (flag) {
    const int n = ClassCountFor(kind, static_cast<uint32_t>(plane.bytes.size()));
    uint8_t x[16];
    ChooseClassBoundaries(plane.histogram, static_cast<uint32_t>(plane.bytes.size()), plane.rowLen,
                          n, x);
    classes.FromBoundaries(x, n - 1);
  }
  auto out = std::make_unique<ParseOutput>();
  ParsePlane(plane.bytes.data(), static_cast<uint32_t>(plane.bytes.size()), plane.rowLen, kind,
             flag, classes, *out);
  return out;
}

uint32_t Escapes(const FastStatistics& stats) {
  uint32_t n = 0;
  for (int c = 0; c < CoverageValues; ++c) n += stats.rankCounts(c)[0];
  return n;
}

uint32_t ParseTotal(const FastStatistics& stats, int table) {
  uint32_t counts[128];
  stats.ParseCounts(table, counts);
  uint32_t n = 0;
  for (int s = 0; s < AlphabetSize(table); ++s) n += counts[s];
  return n;
}

TEST(ClassBoundariesTest, FollowTheHistogramAndAlwaysGiveEveryBoundary) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, uint32_t>> counts;  // (value, count)
    uint32_t size;
    std::vector<uint8_t> expected;  // empty: only check the shape
  };
  std::vector<std::pair<int, uint32_t>> pairs;
  for (int v = 0; v < 12; v += 2) pairs.push_back({v, 5});
  const Case cases[] = {
      // step = ceil(60 / 6) = 10: every second counted value closes a class
      // (boundaries 2, 6, 10); then the histogram is spent and the last two
      // boundaries take the top values.
      {"even", pairs, 100 + 60, {2, 6, 10, 254, 255}},
      {"empty histogram", {}, 100 + 60, {251, 252, 253, 254, 255}},
      {"all in one value", {{0, 60}}, 100 + 60, {0, 1, 2, 3, 4}},
      {"all at the top", {{255, 60}}, 100 + 60, {251, 252, 253, 254, 255}},
      {"plane of one row", {{7, 3}}, 100, {}},
  };
  for (const Case& c : cases) {
    uint32_t h[256] = {};
    for (auto [v, n] : c.counts) h[v] = n;
    uint8_t x[5];
    ChooseClassBoundaries(h, c.size, 100, 6, x);
    for (int i = 1; i < 5; ++i) EXPECT_LT(x[i - 1], x[i]) << c.name;
    if (!c.expected.empty()) {
      EXPECT_EQ(std::vector<uint8_t>(x, x + 5), c.expected) << c.name;
    }
  }
}

// The thresholds field follows the class boundaries; fewer than 28672 rank
// events keep 24, 14, 9, 7, 0.
TEST(FastEncoderTest, SmallPlanesUseTheFixedThresholds) {
  const Plane camera = ImagePlane(DataPath("camera64.pgm"));
  ASSERT_FALSE(camera.bytes.empty());
  const uint32_t fixed = 24 | 14 << 6 | 9 << 12 | 7 << 18;
  for (int flag = 0; flag <= 1; ++flag) {
    for (int kind = 0; kind <= 2; ++kind) {
      const Coded coded = FastEncodePlane(camera, kind, flag);
      const uint32_t at = flag ? 8 * (ClassCountFor(kind, 4096) - 1) : 0;
      EXPECT_EQ(ReadBits(coded.bytes, at, 30), fixed) << kind << flag;
    }
  }
}

// After the search no single step of any boundary lowers the summed cost of
// the six groups, and the boundaries stay distinct.
TEST(FastEncoderTest, SearchedThresholdsAreALocalMinimum) {
  std::mt19937 rng(7);
  FastStatistics stats;
  for (int i = 0; i < 60000; ++i) {
    const int c = 1 + static_cast<int>(rng() % 63);
    // Wide coverage means flat rank distributions.
    const int spread = 1 + c * 3;
    stats.CountRank(c, static_cast<int>(rng() % spread) % RankSymbols);
  }
  RankGrouping g;
  ChooseThresholds(stats, false, g);
  auto total = [&](const TableThresholds& t) {
    RankGrouping trial;
    trial.thresholds = t;
    GroupRanks(stats, trial);
    int64_t cost = 0;
    for (int j = 0; j < RankTableCount; ++j) cost += EstimateCost(trial.counts[j], RankSymbols);
    return cost;
  };
  const int64_t best = total(g.thresholds);
  EXPECT_LE(g.thresholds.T[0], 63);
  for (int j = 0; j < 5; ++j) {
    if (j < 4) {
      EXPECT_GT(g.thresholds.T[j], g.thresholds.T[j + 1]);
    } else {
      EXPECT_GE(g.thresholds.T[4], 1);
    }
    for (int step : {-1, 1}) {
      TableThresholds t = g.thresholds;
      t.T[j] = static_cast<uint8_t>(t.T[j] + step);
      const int upper = j == 0 ? 64 : t.T[j - 1];
      if (t.T[j] >= upper || t.T[j] <= t.T[j + 1]) continue;
      EXPECT_GE(total(t), best) << "boundary " << j << " step " << step;
    }
  }
  RankGrouping fixed;
  GroupRanks(stats, fixed);
  EXPECT_LT(best, total(fixed.thresholds));
}

TEST(FastEncoderTest, FilterKindTwoCodesZeroRunsAndNoMatches) {
  // Rows of a residual: zeros with a few small values, and repeats that a
  // copy chain would take.
  Plane plane;
  plane.rowLen = 64;
  std::mt19937 rng(3);
  for (int i = 0; i < 64 * 64; ++i) {
    plane.bytes.push_back(rng() % 5 == 0 ? static_cast<uint8_t>(1 + rng() % 6) : 0);
  }
  for (int i = 0; i < 20; ++i) plane.bytes.insert(plane.bytes.end(), 30, 0);
  test::CountHistogram(plane);
  for (int flag = 0; flag <= 1; ++flag) {
    const auto two = Parse(plane, 2, flag);
    EXPECT_GE(ParseTotal(two->stats, ZeroRunTable), 20u);
    for (int t = 0; t < ZeroRunTable; ++t) EXPECT_EQ(ParseTotal(two->stats, t), 0u) << t;
    for (int kind = 0; kind <= 1; ++kind) {
      const auto copies = Parse(plane, kind, flag);
      EXPECT_EQ(ParseTotal(copies->stats, ZeroRunTable), 0u);
      EXPECT_GT(ParseTotal(copies->stats, FirstMatchTable), 0u);
    }
  }
}

// 5000 equal bytes: one chain of matches up to 632 bytes long, so exactly
// two escapes (the chain and the end).
TEST(FastEncoderTest, LongRunIsOneChainOfMatches) {
  Plane plane;
  plane.rowLen = 100;
  plane.bytes.assign(5000, 77);
  for (int kind = 0; kind <= 1; ++kind) {
    const auto parse = Parse(plane, kind, 0);
    EXPECT_EQ(Escapes(parse->stats), 2u);
    uint32_t longest[128];
    parse->stats.ParseCounts(FirstMatchTable + 4, longest);
    uint32_t full = 0;
    for (int s = 31; s < 128; s += 32) full += longest[s];
    EXPECT_GE(full, 5u);  // matches of 632
  }
}

TEST(FastEncoderTest, EstimateOnlyWritesOnlyTheBoundariesAndEstimatesTheSize) {
  std::vector<Plane> planes = {ImagePlane(DataPath("camera64.pgm")),
                               ImagePlane(DataPath("coffee8.bmp"))};
  planes.push_back(test::ZigzagResidual(planes[1]));
  for (const Plane& plane : planes) {
    ASSERT_FALSE(plane.bytes.empty());
    for (int kind = 0; kind <= 2; ++kind) {
      for (int flag = 0; flag <= 1; ++flag) {
        const Coded estimate = FastEncodePlane(plane, kind, flag, true);
        const size_t boundaries =
            flag ? ClassCountFor(kind, static_cast<uint32_t>(plane.bytes.size())) - 1 : 0;
        EXPECT_EQ(estimate.bytes.size(), (boundaries + 3) / 4 * 4);
        const Coded real = FastEncodePlane(plane, kind, flag);
        const double bits = 8.0 * static_cast<double>(real.bytes.size());
        // The estimate leaves out the headers; ideal code lengths are a
        // little below the prefix codes.
        EXPECT_GT(estimate.estimatedBits, 0.85 * bits) << plane.name << kind << flag;
        EXPECT_LT(estimate.estimatedBits, 1.01 * bits) << plane.name << kind << flag;
      }
    }
  }
}

TEST(FastEncoderTest, SamePlaneGivesTheSameBytes) {
  const Plane plane = ImagePlane(DataPath("chelsea48.ppm"));
  ASSERT_FALSE(plane.bytes.empty());
  for (int kind = 0; kind <= 2; ++kind) {
    EXPECT_EQ(FastEncodePlane(plane, kind, 1).bytes, FastEncodePlane(plane, kind, 1).bytes);
  }
}

// One workspace carried through planes of every kind, large and small, in
// turn: what a plane leaves in the tables (hash chains, rank statistics,
// tokens) must not reach the next, so each codes as with a workspace of its
// own.
TEST(FastEncoderTest, AWorkspaceCarriesNothingFromPlaneToPlane) {
  const Plane photo = ImagePlane(DataPath("chelsea48.ppm"));
  const Plane grey = ImagePlane(DataPath("camera64.pgm"));
  ASSERT_FALSE(photo.bytes.empty());
  ASSERT_FALSE(grey.bytes.empty());
  Plane small = grey;
  small.bytes.resize(small.rowLen * 6);
  test::CountHistogram(small);
  Plane repeats = photo;  // the same rows twice: long matches at row distances
  repeats.bytes.insert(repeats.bytes.end(), photo.bytes.begin(), photo.bytes.end());
  test::CountHistogram(repeats);
  const std::vector<Plane> planes = {photo, small, repeats, test::ZigzagResidual(grey), small,
                                     grey};
  auto shared = std::make_unique<FastEncodeWorkspace>();
  for (int round = 0; round < 2; ++round) {
    for (const Plane& plane : planes) {
      for (int kind = 0; kind <= 2; ++kind) {
        for (int flag = 0; flag <= 1; ++flag) {
          for (const bool estimateOnly : {false, true}) {
            const ChannelCoding coding{kind, flag, 0, estimateOnly};
            CodeCounts counts;
            std::memcpy(counts.count, plane.histogram, sizeof counts.count);
            const auto size = static_cast<uint32_t>(plane.bytes.size());
            BitWriter fresh, reused;
            fresh.BeginWrite(size + 0x20000);
            reused.BeginWrite(size + 0x20000);
            const uint32_t a =
                FastEncode(fresh, coding, counts, plane.bytes.data(), size, plane.rowLen);
            const uint32_t b = FastEncode(reused, coding, counts, plane.bytes.data(), size,
                                          plane.rowLen, *shared);
            const size_t na = fresh.FinishWrite(), nb = reused.FinishWrite();
            ASSERT_EQ(a, b) << plane.name << " kind " << kind << " flag " << flag;
            ASSERT_EQ(std::vector<uint8_t>(fresh.data(), fresh.data() + na),
                      std::vector<uint8_t>(reused.data(), reused.data() + nb))
                << plane.name << " kind " << kind << " flag " << flag << " round " << round;
          }
        }
      }
    }
  }
}

TEST(FastEncoderTest, PhotosCodeBelowRaw) {
  for (const char* name : {"camera64.pgm", "chelsea48.ppm", "coffee8.bmp"}) {
    const Plane plane = ImagePlane(DataPath(name));
    ASSERT_FALSE(plane.bytes.empty()) << name;
    const Coded coded = FastEncodePlane(plane, 0, 0);
    EXPECT_FALSE(coded.overflowed);
    EXPECT_LT(coded.bytes.size(), plane.bytes.size()) << name;
  }
}

// Output that would reach the write limit is cut off and flagged; the
// caller then stores the image.
TEST(FastEncoderTest, OutputBeyondTheBufferIsFlagged) {
  std::mt19937 rng(1);
  std::vector<uint8_t> noise(50000);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  for (int kind = 0; kind <= 2; ++kind) {
    BitWriter bs;
    bs.BeginWrite(1000);
    FastEncode(bs, ChannelCoding{kind, 0, 0, false}, CodeCounts{}, noise.data(),
               static_cast<uint32_t>(noise.size()), 200);
    EXPECT_TRUE(bs.overflowed());
    EXPECT_LE(bs.FinishWrite(), 1000u);
  }
}

}  // namespace
}  // namespace kwz
