// Images compressed and restored by the program, judged by netpbm.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "cli/cli_support.h"
#include "image/bmp.h"
#include "image/image_record.h"

namespace kwz::test {
namespace {

// A corpus image, given by its path under the corpus root.
struct CorpusFile {
  const char* name;
  bool pnmOutput;  // grey 8-bit or 24-bit: restorable as PNM too
};

const CorpusFile kCorpus[] = {
    {"formats/chelsea24.bmp", true},     {"formats/chelsea32.bmp", false},
    {"formats/coffee8.bmp", false},      {"formats/camera8_grey.bmp", false},
    {"formats/logo4.bmp", false},        {"formats/horse1.bmp", false},
    {"formats/coffee8_rle.bmp", false},  {"formats/logo8_rle.bmp", false},
    {"formats/logo4_rle.bmp", false},    {"formats/horse.pbm", false},
    {"formats/chelsea32_v4.bmp", false}, {"formats/horse_plain.pbm", false},
    {"formats/camera64_plain.pgm", true},
    {"formats/chelsea48_plain.ppm", true}, {"photo/astronaut.ppm", true},
    {"photo/camera.pgm", true},          {"photo/chelsea.ppm", true},
    {"photo/coffee.ppm", true},          {"photo/coins.pgm", true},
    {"photo/gravel.pgm", true},          {"photo/moon.pgm", true},
    {"photo/motorcycle_left.ppm", true}, {"photo/page.pgm", true},
    {"photo/text.pgm", true},
};

// Compresses name in the sandbox, deletes it, restores it with the given
// switches and returns the restored file's name.
// When rate is given, it receives the depth and the achieved bits per pixel.
std::string RoundTrip(const KwzSandbox& box, const std::string& name, const std::string& outSwitch,
                      const std::string& extension, std::pair<int, double>* rate = nullptr) {
  // For a name without a dot, rfind gives npos and the stem is the whole name.
  const std::string stem = name.substr(0, name.rfind('.'));
  RunResult r = box.Run({"-D", name});
  EXPECT_EQ(r.status, 0) << r.out;
  std::smatch m;
  // The report line must match; group 1 captures the depth in bits and group 2 the achieved bits
  // per pixel.
  EXPECT_TRUE(std::regex_search(
      r.out, m,
      std::regex("File +" + name + ", image \\d+x\\d+x(\\d+), size - \\d+: *([0-9.]+) bpp\n")))
      << r.out;
  // Without a match, m.size() is not 3 and rate keeps the caller's value.
  if (rate && m.size() == 3) *rate = {std::stoi(m[1]), std::stod(m[2])};
  EXPECT_FALSE(PathExists(box / name));
  r = box.Run({outSwitch, stem + ".kwz"});
  EXPECT_EQ(r.status, 0) << r.out;
  // ", number: 1" with CRLF shows the archive held one record.
  EXPECT_NE(r.out.find(", number: 1\r\n"), std::string::npos) << r.out;
  // The name is built from the stem and the extension, not read from the output, so a restore
  // under another name fails the caller's comparison.
  return stem + "." + extension;
}

class CliRoundTripParts : public testing::TestWithParam<int> {};
// Each instance handles only the corpus indices InPart assigns to its parameter, so the corpus is
// spread over CaseParts separate tests.
INSTANTIATE_TEST_SUITE_P(Parts, CliRoundTripParts, testing::Range(0, CaseParts));

TEST_P(CliRoundTripParts, CorpusImagesComeBackWithTheirPixels) {
  if (!HaveNetpbm()) GTEST_SKIP() << "netpbm not installed";
  if (CorpusPath("photo").empty()) GTEST_SKIP() << "shared corpus not present";
  for (size_t i = 0; i < std::size(kCorpus); ++i) {
    if (!InPart(i, GetParam())) continue;
    const CorpusFile& file = kCorpus[i];
    SCOPED_TRACE(file.name);
    const std::string source = CorpusPath(file.name);
    // The file keeps its own name without the corpus folder, e.g. "photo/camera.pgm" becomes
    // "camera.pgm".
    const std::string name = std::string(file.name).substr(std::string(file.name).find('/') + 1);
    const std::string expected = NetpbmPixels(source);
    {
      KwzSandbox box;
      box.Add(source, name);
      std::pair<int, double> rate{0, 0};
      const std::string restored = RoundTrip(box, name, "-bmp", "bmp", &rate);
      EXPECT_EQ(NetpbmPixels(box / restored), expected);
      // Photographs always compress.
      if (std::string(file.name).rfind("photo/", 0) == 0) {
        // E.g. a grey photograph (depth 8) must report less than 8.000 bpp.
        EXPECT_LT(rate.second, rate.first);
      }
    }
    if (file.pnmOutput) {
      // A fresh sandbox is needed because -D removed the source from the first one.
      KwzSandbox box;
      box.Add(source, name);
      const std::string restored = RoundTrip(box, name, "-pnm", "pnm");
      EXPECT_EQ(NetpbmPixels(box / restored), expected);
    }
  }
}

// Compressions other than none, RLE and bit fields are read errors, as is
// a bit-field file at 24 bits.
TEST(CliRoundTripTest, UnsupportedVariantsAreReadErrors) {
  if (CorpusPath("formats").empty()) GTEST_SKIP() << "shared corpus not present";
  const std::string v4 = ReadFileBytes(CorpusPath("formats/chelsea32_v4.bmp"));
  const struct {
    const char* name;
    size_t at;
    char value;
    const char* reason;
  } changes[] = {
      {"JPEG", 30, 4, "BMP compression 4 (JPEG) is not supported"},
      {"PNG", 30, 5, "BMP compression 5 (PNG) is not supported"},
      {"bit fields at 24 bits", 28, 24,
       "BMP compression 3 (bit fields) at 24 bits per pixel is not supported"}};
  for (const auto& c : changes) {
    std::string bytes = v4;
    // One byte is written into a little-endian field: offset 30 is the compression field (14 + 16)
    // and offset 28 the bit count (14 + 14).
    bytes[c.at] = c.value;
    KwzSandbox box;
    WriteFileBytes(box / "in", bytes);
    const RunResult r = box.Run({"in"});
    EXPECT_EQ(r.status, 4) << c.name;
    // After the banner, the output must hold exactly the reason line and "Read error!".
    EXPECT_EQ(AfterBanner(r.out), std::string("in: ") + c.reason + "\nRead error!\n") << c.name;
  }
}

TEST(CliRoundTripTest, PlainPixmapComesBackAsRawPixmap) {
  if (!HaveNetpbm()) GTEST_SKIP() << "netpbm not installed";
  const std::string source = CorpusPath("formats/chelsea48_plain.ppm");
  if (source.empty()) GTEST_SKIP() << "shared corpus not present";
  KwzSandbox box;
  box.Add(source, "c.ppm");
  const std::string restored = RoundTrip(box, "c.ppm", "-pnm", "pnm");
  // Restoring a plain (ASCII) PPM must yield exactly what pnmtopnm writes for it.
  EXPECT_EQ(ReadFileBytes(box / restored), ToolOutput({"pnmtopnm", source}));
}

TEST(CliRoundTripTest, SecondCompressionAppendsAndRestoreNeverOverwrites) {
  KwzSandbox box;
  box.Add(DataPath("coffee8.bmp"), "a.bmp");
  ASSERT_EQ(box.Run({"a.bmp"}).status, 0);
  // A second compression into the same archive adds a record, so the restore below reports two.
  ASSERT_EQ(box.Run({"a.bmp"}).status, 0);
  ASSERT_EQ(std::remove((box / "a.bmp").c_str()), 0);
  RunResult r = box.Run({"a.kwz"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(", number: 2\r\n"), std::string::npos) << r.out;
  // The first record takes a.bmp; the second finds that name taken and gets a numbered one.
  EXPECT_EQ(ReadFileBytes(box / "a.bmp"), ReadFileBytes(box / "a0000.bmp"));
  if (HaveNetpbm()) {
    EXPECT_EQ(NetpbmPixels(box / "a0000.bmp"), NetpbmPixels(DataPath("coffee8.bmp")));
  }
  // Restoring again finds every name taken and counts on.
  ASSERT_EQ(box.Run({"a.kwz"}).status, 0);
  // With a.bmp and a0000.bmp both taken, the two records go to the next numbers.
  EXPECT_TRUE(PathExists(box / "a0001.bmp"));
  EXPECT_TRUE(PathExists(box / "a0002.bmp"));
}

TEST(CliRoundTripTest, OutputNameSwitchAndNumbering) {
  KwzSandbox box;
  box.Add(DataPath("coffee8.bmp"), "x.bmp");
  ASSERT_EQ(mkdir((box / "out").c_str(), 0755), 0);
  // The given extension is replaced by .kwz.
  ASSERT_EQ(box.Run({"-Oout/archive.tmp", "x.bmp"}).status, 0);
  ASSERT_TRUE(PathExists(box / "out/archive.kwz"));
  WriteFileBytes(box / "out/picture.bmp", "taken");
  WriteFileBytes(box / "picture.bmp", "taken");
  // Both picture.bmp names are taken, so each restore numbers its output; the expected names pin
  // how much of the stem survives: pic0000 under out/ and pict0000 here.
  ASSERT_EQ(box.Run({"-Oout/picture", "out/archive.kwz"}).status, 0);
  ASSERT_EQ(box.Run({"-Opicture", "out/archive.kwz"}).status, 0);
  EXPECT_EQ(ReadFileBytes(box / "out/pic0000.bmp"), ReadFileBytes(box / "pict0000.bmp"));
  if (HaveNetpbm()) {
    EXPECT_EQ(NetpbmPixels(box / "pict0000.bmp"), NetpbmPixels(box / "x.bmp"));
  }
  // The existing file is left as it was.
  EXPECT_EQ(ReadFileBytes(box / "picture.bmp"), "taken");
}

TEST(CliRoundTripTest, WildcardsRunInNameOrderAndAbsolutePathsAreFiles) {
  KwzSandbox box;
  box.Add(DataPath("coffee8.bmp"), "b.bmp");
  box.Add(DataPath("coffee8.bmp"), "a.bmp");
  // The pattern matches both files; the report must list a.bmp before b.bmp although b.bmp was
  // added first.
  const RunResult r = box.Run({"-Oall", box / "*.bmp"});
  ASSERT_EQ(r.status, 0) << r.out;
  const size_t a = r.out.find("/a.bmp, image");
  const size_t b = r.out.find("/b.bmp, image");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_TRUE(PathExists(box / "all.kwz"));
}

TEST(CliRoundTripTest, DeleteOnlyAfterSuccess) {
  KwzSandbox box;
  box.Add(DataPath("coffee8.bmp"), "a.bmp");
  WriteFileBytes(box / "b.bmp", "BM broken");
  // b.bmp fails to read (status 4), but a.bmp was compressed and deleted; only inputs that went
  // through are removed.
  RunResult r = box.Run({"-D", "a.bmp", "b.bmp"});
  EXPECT_EQ(r.status, 4);
  EXPECT_FALSE(PathExists(box / "a.bmp"));
  EXPECT_TRUE(PathExists(box / "b.bmp"));
  // -D on a restore removes the archive once it is restored.
  r = box.Run({"-D", "a.kwz"});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(PathExists(box / "a.kwz"));
  EXPECT_TRUE(PathExists(box / "a.bmp"));
  // -D- turns deleting off again.
  r = box.Run({"-D", "-D-", "a.bmp"});
  EXPECT_TRUE(PathExists(box / "a.bmp"));
}

TEST(CliRoundTripTest, StoredStatisticsAndTemplateWrittenBack) {
  KwzSandbox box;
  box.Add(DataPath("coffee8.bmp"), "a.bmp");
  const RunResult r = box.Run({"-T1", "-N", "a.bmp"});
  ASSERT_EQ(r.status, 0);
  // 600 x 400 at 8 bits is 240000 bytes, 8.000 bpp stored as is; the name is right-aligned after
  // "File".
  EXPECT_EQ(AfterBanner(r.out),
            "File " + std::string(11, ' ') + "a.bmp, image 600x400x8, size - 240000: 8.000 bpp\n");
  EXPECT_EQ(ReadFileBytes(box.iniPath()), "\n[ KWZ_Options ]\nTemplate = 0  ; Added by program\n");
}

}  // namespace
}  // namespace kwz::test
