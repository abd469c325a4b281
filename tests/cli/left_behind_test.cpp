// A failed run leaves no file behind: an archive it made is removed, one it
// appended to is as before, a restored file whose writing failed is removed.
// The full-disk cases run on a small tmpfs where the test may mount one.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <random>

#include "cli/cli_support.h"

namespace kwz::test {
namespace {

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Noise does not code smaller: the archive holds it stored.
std::string NoisePpm(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int i = 0; i < w * h * 3; ++i) ppm += static_cast<char>(rng());
  return ppm;
}

// A tmpfs of the given size mounted on dir for the life of the object.
class SmallDisk {
 public:
  SmallDisk(const std::string& dir, const std::string& size) : dir_(dir) {
    mkdir(dir.c_str(), 0755);
    mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

TEST(CliLeftBehindTest, GifCutInItsFramesLeavesNoArchive) {
  KwzSandbox box;
  const std::string gif = ReadFileBytes(DataPath("horse64.gif"));
  for (size_t keep : {size_t{20}, size_t{60}, gif.size() - 30}) {
    SCOPED_TRACE(keep);
    WriteFileBytes(box / "t.gif", gif.substr(0, keep));
    const RunResult r = box.Run({"t.gif"});
    EXPECT_EQ(r.status, 4) << r.out;
    EXPECT_TRUE(EndsWith(r.out, "Read error!\n")) << r.out;
    EXPECT_FALSE(PathExists(box / "t.kwz"));
  }
  // Cut in the data of its second frame: the archive the run made with the
  // first frame goes again.
  const std::string anim = ReadFileBytes(DataPath("coffee_anim.gif"));
  WriteFileBytes(box / "a.gif", anim.substr(0, anim.size() - 40));
  const RunResult r = box.Run({"a.gif"});
  EXPECT_EQ(r.status, 4) << r.out;
  EXPECT_NE(r.out.find("number - 1:"), std::string::npos) << r.out;
  EXPECT_FALSE(PathExists(box / "a.kwz"));
}

TEST(CliLeftBehindTest, NothingStaysAfterAFullDisk) {
  KwzSandbox box;
  SmallDisk disk(box / "disk", "64k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  // 120 KB stored pixels: more than the disk holds.
  WriteFileBytes(box / "big.ppm", NoisePpm(200, 200, 1));
  WriteFileBytes(box / "small.ppm", NoisePpm(8, 8, 2));

  // A new archive is removed again.
  RunResult r = box.Run({"-Odisk/c", "big.ppm"});
  EXPECT_EQ(r.status, 5) << r.out;
  EXPECT_TRUE(EndsWith(r.out, "Write error for file disk/c.kwz\n")) << r.out;
  EXPECT_EQ(ListDir(box / "disk"), std::vector<std::string>{});

  // An archive appended to is as it was.
  ASSERT_EQ(box.Run({"-Odisk/a", "small.ppm"}).status, 0);
  const std::string before = ReadFileBytes(box / "disk/a.kwz");
  r = box.Run({"-Odisk/a", "big.ppm"});
  EXPECT_EQ(r.status, 5) << r.out;
  EXPECT_EQ(ReadFileBytes(box / "disk/a.kwz"), before);
  ASSERT_EQ(std::remove((box / "disk/a.kwz").c_str()), 0);

  // A restored image that does not fit is removed, in every output type.
  ASSERT_EQ(box.Run({"big.ppm"}).status, 0);
  for (const char* type : {"-bmp", "-tga", "-pnm", "-png"}) {
    SCOPED_TRACE(type);
    r = box.Run({type, "-N", "-Odisk/r", "big.kwz"});
    EXPECT_EQ(r.status, 5) << r.out;
    EXPECT_TRUE(EndsWith(r.out, std::string("Write error for file disk/r.") + (type + 1) + "\n"))
        << r.out;
    EXPECT_EQ(ListDir(box / "disk"), std::vector<std::string>{});
  }

  // So is an archived raw file, restored into the current directory.
  WriteFileBytes(box / "x.raw", std::string(100000, '\x5a'));
  ASSERT_EQ(box.Run({"-RX1000Y100B1A", "x.raw"}).status, 0);
  r = RunProgram({box.binary(), "../x.kwz"}, box / "disk", "", true);
  EXPECT_EQ(r.status, 5) << r.out;
  EXPECT_TRUE(EndsWith(r.out, "Write error for file x.raw\n")) << r.out;
  EXPECT_EQ(ListDir(box / "disk"), std::vector<std::string>{});
}

}  // namespace
}  // namespace kwz::test
