// Bitmaps of every header size, PAM files and netpbm's plain PBM, as tools
// write them, compressed and restored by the program; refusals with reasons.
#include <gtest/gtest.h>

#include "cli/cli_support.h"
#include "image/bmp.h"
#include "image/bmp_test_support.h"
#include "image/pnm.h"
#include "image/tga.h"

namespace kwz::test {
namespace {

const char* const kToolFiles[] = {
    "chelsea23_v5.bmp",       "chelsea23_v5_alpha.bmp",  "chelsea23_v5_pal4.bmp",
    "chelsea23_v5_rle8.bmp",  "chelsea23_v4_grey.bmp",   "chelsea23_565.bmp",
    "chelsea23_555.bmp",      "chelsea23_core.bmp",      "chelsea23_core_pal8.bmp",
    "chelsea23_core_pal4.bmp", "chelsea23_pngtopam.pam", "chelsea23_rgba.pam",
    "chelsea23_rgb.pam",      "chelsea23_grey.pam",      "chelsea23_grey_alpha.pam",
    "horse61_bw.pam",         "horse61_plain.pbm",
};

std::unique_ptr<ImageRecord> ReadSource(const std::string& path) {
  return ReadFileBytes(path).substr(0, 2) == "BM" ? ReadBmp(path) : ReadPnm(path);
}

std::vector<std::string> SourcesToCheck() {
  std::vector<std::string> files;
  for (const char* name : kToolFiles) files.push_back(DataPath(name));
  for (const char* name : {"formats/chelsea32_v4.bmp", "formats/horse_plain.pbm"}) {
    const std::string path = CorpusPath(name);
    if (!path.empty()) files.push_back(path);
  }
  return files;
}

// Compressed, deleted and restored as BMP (and TGA for 32 bits): the restored
// file holds the picture the source holds, alpha included, as this
// program's readers and, when installed, ImageMagick see it.
class CliReaderVariantsParts : public testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Parts, CliReaderVariantsParts, testing::Range(0, CaseParts));

TEST_P(CliReaderVariantsParts, ToolFilesComeBackWithTheirPixels) {
  const bool magick = HaveImageMagick();
  const std::vector<std::string> sources = SourcesToCheck();
  for (size_t i = 0; i < sources.size(); ++i) {
    if (!InPart(i, GetParam())) continue;
    const std::string& source = sources[i];
    SCOPED_TRACE(source);
    const std::string extension = source.substr(source.rfind('.'));
    const std::string name = "image" + extension;
    auto original = ReadSource(source);
    ASSERT_NE(original, nullptr);
    const std::string expected = RecordToRgba(*original);
    const std::string magickExpected = magick ? ImageMagickRgba(source) : "";

    KwzSandbox box;
    box.Add(source, name);
    RunResult r = box.Run({"-D", name});
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::string> outputs = {"bmp"};
    if (original->bitsPerPixel() == 32) outputs.push_back("tga");
    for (const std::string& type : outputs) {
      SCOPED_TRACE(type);
      r = box.Run({"-" + type, "-Orestored", "image.kwz"});
      ASSERT_EQ(r.status, 0) << r.out;
      // 16-bit records are written as TGA whatever the output type.
      std::string restored;
      for (const std::string& file : ListDir(box.dir())) {
        if (file.rfind("restored.", 0) == 0) restored = box / file;
      }
      ASSERT_FALSE(restored.empty());
      auto back = restored.ends_with(".bmp") ? ReadBmp(restored) : ReadTga(restored);
      ASSERT_NE(back, nullptr) << restored;
      EXPECT_TRUE(RecordToRgba(*back) == expected);
      // ImageMagick widens the 5-bit fields of a 16-bit TGA by another rule
      // than those of a bitmap, so only the record is compared there.
      if (magick && original->bitsPerPixel() != 16) {
        EXPECT_TRUE(ImageMagickRgba(restored) == magickExpected);
      }
      std::remove(restored.c_str());
    }
  }
}

TEST(CliReaderVariantsTest, RefusalsNameTheirReason) {
  const struct {
    const char* name;
    std::string bytes;
    std::string out;
  } cases[] = {
      {"deep.pgm", "P5\n2 1\n65535\nabcd",
       "deep.pgm: 16-bit samples (maximum value 65535) are not supported\nRead error!\n"},
      {"few.ppm", "P3\n1 1\n15\n1 2 3\n",
       "few.ppm: maximum value 15 is not supported (only 255)\nRead error!\n"},
      {"cmyk.pam", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\nabcd",
       "cmyk.pam: tuple type CMYK is not supported\nRead error!\n"},
      {"deep.pam", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 65535\nTUPLTYPE GRAYSCALE\nENDHDR\nab",
       "deep.pam: 16-bit samples (maximum value 65535) are not supported\nRead error!\n"},
      {"nohdr.pam", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\na",
       "nohdr.pam: malformed PAM header\nRead error!\n"},
      {"thumb.pam", "P7 332\n#END_OF_COMMENTS\n1 1 255\na",
       "thumb.pam: malformed PAM header\nRead error!\n"},
  };
  for (const auto& c : cases) {
    KwzSandbox box;
    WriteFileBytes(box / c.name, c.bytes);
    const RunResult r = box.Run({c.name});
    EXPECT_EQ(r.status, 4) << c.name;
    EXPECT_EQ(AfterBanner(r.out), c.out) << c.name;
    const std::string stem = std::string(c.name).substr(0, std::string(c.name).find('.'));
    EXPECT_FALSE(PathExists(box / (stem + ".kwz"))) << c.name;
  }
}

}  // namespace
}  // namespace kwz::test
