// The photographs of the corpus through the program with the slow coder
// (-S): lossless at quality 5 (qualities 1 and 9 run through the container
// in the stream tests), near-lossless, and a repeated encoding. Slow by
// nature: these run in the release build only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "cli/cli_support.h"
#include "image/pnm.h"

namespace kwz::test {
namespace {

const char* const kPhotos[] = {"astronaut.ppm", "camera.pgm", "chelsea.ppm",
                               "coffee.ppm",    "coins.pgm",  "gravel.pgm",
                               "moon.pgm",      "motorcycle_left.ppm", "page.pgm",
                               "text.pgm"};

std::string PixelsOf(const std::string& path) {
  auto image = ReadPnm(path);
  if (!image) return "unreadable " + path;
  return std::string(reinterpret_cast<const char*>(image->pixels()), image->dataSize());
}

int LargestDifference(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return 256;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    worst = std::max(worst, std::abs(static_cast<uint8_t>(a[i]) - static_cast<uint8_t>(b[i])));
  }
  return worst;
}

// Compresses the photograph with the switches, restores it as PNM and checks
// every sample against the bound; with twice, a second compression in a
// fresh sandbox must give the same file.
void CheckPhoto(const char* name, const std::vector<std::string>& switches, int bound, bool twice) {
#if defined(KWZ_SANITIZED)
  GTEST_SKIP() << "the corpus matrix runs in the release build";
#endif
  if (CorpusPath("photo").empty()) GTEST_SKIP() << "shared corpus not present";
  const std::string source = CorpusPath(std::string("photo/") + name);
  const std::string stem = std::string(name).substr(0, std::string(name).rfind('.'));
  KwzSandbox box;
  box.Add(source, name);
  std::vector<std::string> args = switches;
  args.push_back(name);
  RunResult r = box.Run(args);
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_TRUE(PathExists(box / (stem + ".kwz")));
  r = box.Run({"-pnm", stem + ".kwz"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string expected = PixelsOf(source);
  const std::string restored = PixelsOf(box / (stem + ".pnm"));
  if (bound == 0) {
    EXPECT_TRUE(restored == expected);
  } else {
    EXPECT_LE(LargestDifference(restored, expected), bound);
  }
  if (twice) {
    KwzSandbox again;
    again.Add(source, name);
    ASSERT_EQ(again.Run(args).status, 0);
    EXPECT_TRUE(ReadFileBytes(again / (stem + ".kwz")) == ReadFileBytes(box / (stem + ".kwz")));
  }
}

// One test per photograph, so that each stays well inside the time limit and
// they run side by side.
class CliSlowCorpusTest : public testing::TestWithParam<const char*> {};

TEST_P(CliSlowCorpusTest, QualityFiveRoundTripsAndRepeatsItself) {
  CheckPhoto(GetParam(), {"-S", "-Q5"}, 0, true);
}
TEST_P(CliSlowCorpusTest, NearLosslessStaysWithinItsBound) {
  CheckPhoto(GetParam(), {"-S", "-E3"}, 3, false);
}

std::string PhotoName(const testing::TestParamInfo<const char*>& info) {
  const std::string name = info.param;
  return name.substr(0, name.find('.'));
}

INSTANTIATE_TEST_SUITE_P(Photos, CliSlowCorpusTest, testing::ValuesIn(kPhotos), PhotoName);

}  // namespace
}  // namespace kwz::test
