// Slow-coded files written by an encoder made separately from ours must
// decode to exactly their pixels, and copies cut short must be refused.
// One row per file of ../shared/conformance/slow; rows join as the models
// that their files need are built.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "core/error_code.h"
#include "container/archive_file.h"
#include "container/record_round_trip.h"
#include "test_util.h"

namespace kwz {
namespace {

const char* const SlowVectors[] = {
    "slow_whole_grey8",      // whole image, pixel model
    "slow_whole_1bit",       // whole image, 1 bit packed, palette
    "slow_pixel_plane_grey", // per channel, mode 0
    "slow_med_pixel_grey",   // per channel, mode 1 (median filter, pixel model)
    "slow_joint_pixel_e3",   // joint, mode 1, maximal error 3
    "slow_edge_grey",             // per channel, mode 5: edge model, plane coder
    "slow_edge_rgb_perchannel",   // per channel, mode 5 on every channel
    "slow_edge_rgb_joint_decor",  // joint, modes 5/13: interleaved edge coder, decorrelated
    "slow_edge_rgb_e2",           // per channel, mode 5, maximal error 2
    "slow_gradient_grey",             // per channel, mode 6: gradient model, plane coder
    "slow_gradient_grey_e1",          // the same, maximal error 1
    "slow_gradient_rgb_perchannel",   // per channel, modes 6, 14, 14
    "slow_gradient_rgb_joint_decor",  // joint, modes 6, 14, 14: interleaved gradient coder
    "slow_mixed_rgb",                 // per channel, modes 0, 5, 6 side by side
};

// The pixel area of the file's one record, or nothing when it is refused.
// A refusal may be a bad-file result or the range coder's missing marker.
std::optional<std::string> DecodeOne(const std::string& path) {
  try {
    ArchiveFile archive;
    archive.Open(path, true);
    auto image = archive.ReadImage();
    if (!image || !archive.isOpen()) return std::nullopt;
    std::string pixels(reinterpret_cast<const char*>(image->pixels()), image->dataSize());
    if (archive.ReadImage() || !archive.isOpen()) return std::nullopt;
    return pixels;
  } catch (const KwzError&) {
    return std::nullopt;
  }
}

TEST(SlowConformanceTest, EveryVectorDecodesExactly) {
  for (const char* name : SlowVectors) {
    SCOPED_TRACE(name);
    const std::string kwz = test::SharedPath(std::string("conformance/slow/") + name + ".kwz");
    if (kwz.empty()) GTEST_SKIP() << "shared conformance files not present";
    const std::string base = kwz.substr(0, kwz.size() - 4);
    const auto pixels = DecodeOne(kwz);
    ASSERT_TRUE(pixels.has_value());
    EXPECT_TRUE(*pixels == test::ReadFileBytes(base + ".pixels"));
    EXPECT_EQ(test::ReadMemoryRecords(test::ReadFileBytes(kwz)), test::ReadFileRecords(kwz));
  }
}

// One test per file, so that the damaged copies of each run in parallel.
class SlowDamagedCopies : public testing::TestWithParam<const char*> {};

TEST_P(SlowDamagedCopies, CutShortOrFlippedCopiesAreRefusedSafely) {
  const char* name = GetParam();
  SCOPED_TRACE(name);
  const std::string kwz = test::SharedPath(std::string("conformance/slow/") + name + ".kwz");
  if (kwz.empty()) GTEST_SKIP() << "shared conformance files not present";
  const std::string bytes = test::ReadFileBytes(kwz);
  test::TempDir dir;
  const std::string path = dir / "damaged.kwz";
  for (size_t keep = 1; keep < bytes.size(); keep += 1 + keep / 8) {
    test::WriteFileBytes(path, bytes.substr(0, keep));
    EXPECT_FALSE(DecodeOne(path).has_value()) << "kept " << keep;
  }
  // At most about 200 flips per file: every decode of a model file sets up fresh
  // tables of several megabytes.
  const size_t step = std::max<size_t>(127, bytes.size() * 8 / 200) | 1;
  for (size_t bit = 8 * 20; bit < bytes.size() * 8; bit += step) {
    std::string damaged = bytes;
    damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ (1 << (bit % 8)));
    test::WriteFileBytes(path, damaged);
    DecodeOne(path);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, SlowDamagedCopies, testing::ValuesIn(SlowVectors),
                         [](const testing::TestParamInfo<const char*>& p) {
                           return std::string(p.param);
                         });

}  // namespace
}  // namespace kwz
