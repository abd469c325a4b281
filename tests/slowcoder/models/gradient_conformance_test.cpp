// Gradient-model files written by an independent encoder must decode through
// the container to exactly their pixels; cut-short or damaged copies are
// refused (or decode to something) without crashing.
#include <gtest/gtest.h>

#include <string>

#include "app/error_code.h"
#include "stream/archive_file.h"
#include "test_util.h"

namespace kwz {
namespace {

constexpr const char* GradientVectors[] = {
    "slow_gradient_grey",            // plane coder
    "slow_gradient_grey_e1",         // plane coder, maximal error 1
    "slow_gradient_rgb_perchannel",  // plane coder per channel, decorrelated
    "slow_gradient_rgb_joint_decor", // interleaved coder, decorrelated
    "slow_mixed_rgb",                // pixel, edge and gradient models side by side
};

// The pixel area of the file's one record, or "refused" (a damaged first
// record ends the run with a KwzError).
std::string DecodeOne(const std::string& path) {
  try {
    ArchiveFile archive;
    archive.Open(path, true);
    auto image = archive.ReadImage(false, nullptr);
    if (!image) return "refused";
    return std::string(reinterpret_cast<const char*>(image->pixels()), image->dataSize());
  } catch (const KwzError&) {
    return "refused";
  }
}

TEST(GradientConformance, VectorsDecodeExactly) {
  for (const char* name : GradientVectors) {
    SCOPED_TRACE(name);
    const std::string kwz = test::SharedPath(std::string("conformance/slow/") + name + ".kwz");
    if (kwz.empty()) GTEST_SKIP() << "shared conformance files not present";
    const std::string base = kwz.substr(0, kwz.size() - 4);
    EXPECT_EQ(DecodeOne(kwz), test::ReadFileBytes(base + ".pixels"));
  }
}

TEST(GradientConformance, DamagedCopiesAreHandledCleanly) {
  test::TempDir dir;
  for (const char* name : GradientVectors) {
    SCOPED_TRACE(name);
    const std::string kwz = test::SharedPath(std::string("conformance/slow/") + name + ".kwz");
    if (kwz.empty()) GTEST_SKIP() << "shared conformance files not present";
    const std::string bytes = test::ReadFileBytes(kwz);
    const std::string cut = dir / "cut.kwz";
    test::WriteFileBytes(cut, bytes.substr(0, bytes.size() - 7));
    EXPECT_EQ(DecodeOne(cut), "refused");
    for (size_t at = 24; at < bytes.size(); at += bytes.size() / 9) {
      std::string damaged = bytes;
      damaged[at] = static_cast<char>(damaged[at] ^ 0x21);
      test::WriteFileBytes(dir / "damaged.kwz", damaged);
      DecodeOne(dir / "damaged.kwz");
    }
  }
}

}  // namespace
}  // namespace kwz
