// The slow coder through the container: every corpus image and GIF frame on
// the whole-image path and the filter path, near-lossless bounds, the
// layout flag, flat images far beyond the fast coder's ratio. (Templates of
// both coders are in filter_path_test.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <tuple>
#include <utility>

#include "image/bmp.h"
#include "image/gif_reader.h"
#include "image/pnm.h"
#include "image/ras.h"
#include "image/tga.h"
#include "container/archive_file.h"
#include "container/record_round_trip.h"
#include "test_util.h"

namespace kwz {
namespace {

using test::CodeAndRead;
using test::CodedResult;
using test::CopyImage;
using test::kPhotos;
using test::LoadImages;
using test::MaxSampleError;
using test::Pixels;

RecordOptions Slow(int fsq, int useFilters = 1, int maxError = 0) {
  RecordOptions options;
  options.slowCoder = 1;
  // The slow coder's own paths, which the tests look at.
  options.keepSmallest = false;
  options.autoCoder = false;
  options.fsq = fsq;
  options.useFilters = useFilters;
  options.maxError = maxError;
  return options;
}

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  const std::string formats = test::CorpusPath("formats");
  if (formats.empty()) return files;
#if defined(KWZ_SANITIZED)
  // Under the sanitizers a few small files of every kind of path.
  for (const char* name : {"horse.gif", "logo4_rle.bmp", "camera64_plain.pgm",
                           "chelsea48_plain.ppm", "traffic_light.gif"}) {
    files.push_back(formats + "/" + name);
  }
#else
  for (const std::string& name : test::ListDir(formats)) {
    if (name.ends_with(".raw")) continue;  // the raw file needs its settings
    files.push_back(formats + "/" + name);
  }
  for (const char* name : kPhotos) files.push_back(test::CorpusPath(std::string("photo/") + name));
#endif
  return files;
}

struct SlowConfig {
  const char* name;
  int fsq;
  int useFilters;
};

void PrintTo(const SlowConfig& config, std::ostream* out) { *out << config.name; }

const SlowConfig kSlowConfigs[] = {{"-S -F-", 1, 0}, {"-S -Q1", 1, 1}, {"-S -Q9", 9, 1}};

// The files are dealt into this many parts of about the same size, largest
// file first to the smallest part: one test per configuration and part, so
// that each stays well inside the time limit and they run side by side.
constexpr int kCorpusParts = 6;

std::vector<std::string> CorpusPart(int part) {
  std::vector<std::pair<uintmax_t, std::string>> bySize;
  for (const std::string& file : CorpusFiles()) {
    bySize.emplace_back(std::filesystem::file_size(file), file);
  }
  std::sort(bySize.begin(), bySize.end(), std::greater<>());
  std::vector<uintmax_t> sizes(kCorpusParts);
  std::vector<std::string> files;
  for (const auto& [size, file] : bySize) {
    const auto smallest = std::min_element(sizes.begin(), sizes.end());
    *smallest += size;
    if (smallest - sizes.begin() == part) files.push_back(file);
  }
  return files;
}

class SlowCorpusTest : public testing::TestWithParam<std::tuple<SlowConfig, int>> {};

TEST_P(SlowCorpusTest, ImagesAndFramesComeBackExactly) {
  if (CorpusFiles().empty()) GTEST_SKIP() << "shared corpus not present";
  const auto& [config, part] = GetParam();
  for (const std::string& file : CorpusPart(part)) {
    for (auto& image : LoadImages(file)) {
      ASSERT_TRUE(image) << file;
      SCOPED_TRACE(file + " " + config.name);
      RecordOptions options = Slow(config.fsq, config.useFilters);
      const CodedResult c = CodeAndRead(*image, options);
      ASSERT_TRUE(c.back);
      EXPECT_EQ(c.back->width(), image->width());
      EXPECT_EQ(c.back->height(), image->height());
      EXPECT_EQ(Pixels(*c.back), Pixels(*image));
      if (c.layout() & Coded) {
        EXPECT_TRUE(c.layout() & SlowCoded);
        EXPECT_EQ((c.layout() & FilterPath) != 0, config.useFilters && image->bitsPerPixel() > 4);
      } else {
        EXPECT_FALSE(c.layout() & SlowCoded);
      }
    }
  }
}

std::string SlowConfigName(const testing::TestParamInfo<std::tuple<SlowConfig, int>>& info) {
  const SlowConfig& config = std::get<0>(info.param);
  return std::string(config.useFilters ? "Q" : "NoFilters") +
         (config.useFilters ? std::to_string(config.fsq) : "") + "_part" +
         std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Configs, SlowCorpusTest,
                         testing::Combine(testing::ValuesIn(kSlowConfigs),
                                          testing::Range(0, kCorpusParts)),
                         SlowConfigName);

TEST(SlowPathTest, LayoutFlagIsSetExactlyUnderTheSlowCoder) {
  auto image = ReadPnm(test::DataPath("camera64.pgm"));
  ASSERT_TRUE(image);
  for (int useFilters : {0, 1}) {
    RecordOptions slow = Slow(1, useFilters);
    RecordOptions fast = slow;
    fast.slowCoder = 0;
    EXPECT_EQ(CodeAndRead(*image, slow).layout() & (Coded | SlowCoded), Coded | SlowCoded);
    EXPECT_EQ(CodeAndRead(*image, fast).layout() & (Coded | SlowCoded), Coded);
  }
}

class SlowNearLosslessTest : public testing::TestWithParam<int> {};

TEST_P(SlowNearLosslessTest, PhotosStayWithinTheBound) {
  if (test::CorpusPath("photo").empty()) GTEST_SKIP() << "shared corpus not present";
#if defined(KWZ_SANITIZED)
  const char* const photos[] = {"coins.pgm"};
#else
  const auto& photos = kPhotos;
#endif
  const int e = GetParam();
  for (const char* name : photos) {
    auto image = ReadPnm(test::CorpusPath(std::string("photo/") + name));
    ASSERT_TRUE(image) << name;
    SCOPED_TRACE(testing::Message() << name << " -E" << e);
    RecordOptions options = Slow(1, 1, e);
    const CodedResult c = CodeAndRead(*image, options);
    ASSERT_TRUE(c.back);
    EXPECT_LE(MaxSampleError(*image, *c.back), e);
    EXPECT_TRUE(c.layout() & SlowCoded);
  }
}

INSTANTIATE_TEST_SUITE_P(Bounds, SlowNearLosslessTest, testing::Values(1, 3, 15));

TEST(SlowPathTest, FlatImagesBeyondTheFastCodersRatio) {
  // 4096 x 4096 of one grey value: a few hundred bytes, allocated as declared.
  auto flat = AllocImage(4096, 4096, 8, false, true);
  flat->setFormat(8 | GreyFlag);
  std::memset(flat->pixels(), 93, flat->dataSize());
  for (int useFilters : {0, 1}) {
    RecordOptions options = Slow(1, useFilters);
    const CodedResult c = CodeAndRead(*flat, options);
    ASSERT_TRUE(c.back);
    EXPECT_LT(c.size, 3255u);
    EXPECT_EQ(Pixels(*c.back), Pixels(*flat));
  }
}

TEST(SlowPathTest, DepthsWithoutFiltersOrBytesOfTheirOwn) {
  std::mt19937 rng(3);
  const struct {
    int bits;
    bool packed;
  } cases[] = {{1, true}, {2, true}, {3, true}, {4, true}, {4, false}, {5, false}, {7, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    auto image = AllocImage(45, 31, c.bits, false, c.packed);
    std::memset(image->pixels(), 0, image->dataSize());
    const uint32_t stride = c.bits >= 5 ? 8 : (c.packed ? (c.bits == 3 ? 4 : c.bits) : 4);
    for (uint32_t y = 0; y < 31; ++y) {
      for (uint32_t x = 0; x < 45; ++x) {
        const uint32_t v = (x / 4 + y / 3 + (rng() % 7 == 0)) % (1u << c.bits);
        const uint32_t bit = x * stride;
        image->row(y)[bit / 8] |= static_cast<uint8_t>(v << (8 - stride - bit % 8));
      }
    }
    RecordOptions options = Slow(1);
    const CodedResult coded = CodeAndRead(*image, options);
    ASSERT_TRUE(coded.back);
    EXPECT_EQ(coded.layout() & (Coded | FilterPath | SlowCoded),
              Coded | SlowCoded | (c.bits > 4 ? FilterPath : 0));
    // The reader's layout is packed; the pixel values agree.
    if (!c.packed) {
      ASSERT_EQ(coded.back->bitsPerPixel(), c.bits);
      for (uint32_t y = 0; y < 31; ++y) {
        for (uint32_t x = 0; x < 45; ++x) {
          const uint32_t got = (coded.back->row(y)[x / 2] >> (x % 2 ? 0 : 4)) & 15;
          const uint32_t want = (image->row(y)[x / 2] >> (x % 2 ? 0 : 4)) & 15;
          ASSERT_EQ(got, want) << x << "," << y;
        }
      }
    } else {
      EXPECT_EQ(Pixels(*coded.back), Pixels(*image));
    }
  }
}

TEST(SlowPathTest, ValuesWiderThanTheDepthAreKept) {
  // A 5-bit record with bytes above 31 and a 3-bit one with nibbles above 7
  // (the readers cut such values; a record that still has them is coded by
  // the fast coder, whose bytes keep them).
  const struct {
    int bits;
    bool packed;
    uint8_t fill;
  } cases[] = {{5, false, 0xE3}, {3, true, 0xF9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    auto image = AllocImage(40, 20, c.bits, false, c.packed);
    for (uint32_t i = 0; i < image->dataSize(); ++i) {
      image->pixels()[i] = static_cast<uint8_t>(i % 7 == 0 ? c.fill : i % 3);
    }
    RecordOptions options = Slow(1, 0);
    const CodedResult coded = CodeAndRead(*image, options);
    ASSERT_TRUE(coded.back);
    EXPECT_EQ(Pixels(*coded.back), Pixels(*image));
    EXPECT_FALSE(coded.layout() & SlowCoded);
  }
}

}  // namespace
}  // namespace kwz
