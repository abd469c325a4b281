// Slow-coded files written by an encoder made separately from ours must
// decode to exactly their pixels, and copies cut short must be refused.
// One row per file of ../shared/conformance/slow; rows join as the models
// that their files need are built.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/error_code.h"
#include "stream/archive_file.h"
#include "test_util.h"

namespace kwz {
namespace {

const char* const SlowVectors[] = {
    "slow_whole_grey8",      // whole image, pixel model
    "slow_whole_1bit",       // whole image, 1 bit packed, palette
    "slow_pixel_plane_grey", // per channel, mode 0
    "slow_med_pixel_grey",   // per channel, mode 1 (median filter, pixel model)
    "slow_joint_pixel_e3",   // joint, mode 1, maximal error 3
    // The gradient model's files take milliseconds per decoding: the damage
    // sweep visits fewer places in them (see SlowToDecode).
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
    auto image = archive.ReadImage(false, nullptr);
    if (!image || !archive.isOpen()) return std::nullopt;
    std::string pixels(reinterpret_cast<const char*>(image->pixels()), image->dataSize());
    if (archive.ReadImage(false, nullptr) || !archive.isOpen()) return std::nullopt;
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
  }
}

// Files whose damage sweep visits some 12 places instead of every few bytes.
bool SlowToDecode(const std::string& name) {
  return name.rfind("slow_gradient", 0) == 0 || name == "slow_mixed_rgb";
}

TEST(SlowConformanceTest, CutShortOrFlippedCopiesAreRefusedSafely) {
  for (const char* name : SlowVectors) {
    SCOPED_TRACE(name);
    const std::string kwz = test::SharedPath(std::string("conformance/slow/") + name + ".kwz");
    if (kwz.empty()) GTEST_SKIP() << "shared conformance files not present";
    const std::string bytes = test::ReadFileBytes(kwz);
    test::TempDir dir;
    const std::string path = dir / "damaged.kwz";
    const bool sparse = SlowToDecode(name);
    for (size_t keep = 1; keep < bytes.size(); keep += sparse ? bytes.size() / 12 + 1 : 1 + keep / 16) {
      test::WriteFileBytes(path, bytes.substr(0, keep));
      EXPECT_FALSE(DecodeOne(path).has_value()) << "kept " << keep;
    }
    for (size_t bit = 8 * 20; bit < bytes.size() * 8; bit += sparse ? bytes.size() / 2 + 1 : 61) {
      std::string damaged = bytes;
      damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ (1 << (bit % 8)));
      test::WriteFileBytes(path, damaged);
      DecodeOne(path);
    }
  }
}

}  // namespace
}  // namespace kwz
