// TGA and GIF files compressed and restored by the program, judged by
// netpbm; TGA output at every standard depth; damaged files.
#include <gtest/gtest.h>

#include "cli/cli_support.h"
#include "image/tga_gif_test_support.h"

namespace kwz::test {
namespace {

// Tests that compare pixels skip unless these converters are available, since netpbm's reading of
// each file is what restored images are judged against.
bool HaveTools() {
  return HaveNetpbm() && HaveTool("tgatoppm") && HaveTool("giftopnm");
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The TGA and GIF files of the test data and, when present, the corpus.
std::vector<std::string> TgaAndGifFiles() {
  std::vector<std::string> files;
  for (const std::string& dir : {DataPath(""), CorpusPath("formats")}) {
    // A directory given as an empty path is absent and is passed over, so without the corpus only
    // the test data is listed.
    if (dir.empty()) continue;
    for (const std::string& name : ListDir(dir)) {
      if (EndsWith(name, ".tga") || EndsWith(name, ".gif")) files.push_back(dir + "/" + name);
    }
  }
  return files;
}

// The names a restore gives the images of image.kwz, in order.
std::string RestoredName(size_t index, const std::string& extension) {
  // The first image keeps the archive's name and later ones take four letters of it and a counter
  // from 0: index 2 with "tga" gives imag0001.tga.
  if (index == 0) return "image." + extension;
  char buf[32];
  std::snprintf(buf, sizeof buf, "imag%04zu.%s", index - 1, extension.c_str());
  return buf;
}

RgbSamples TgaRgb(const std::string& path) { return NetpbmRgb(ToolOutput({"tgatoppm", path})); }

// What netpbm shows for a BMP, PNM or TGA source.
RgbSamples SourceRgb(const std::string& path) {
  if (EndsWith(path, ".tga")) return TgaRgb(path);
  return ParsePpm(NetpbmPixels(path));
}

// Coded and restored, so the frames also pass through the coder.
class CliTgaGifParts : public testing::TestWithParam<int> {};
// Each instance checks only the sources that InPart assigns to its part, which splits the long
// list over CaseParts separate tests.
INSTANTIATE_TEST_SUITE_P(Parts, CliTgaGifParts, testing::Range(0, CaseParts));

TEST_P(CliTgaGifParts, FilesComeBackWithTheirPixelsFrameByFrame) {
  if (!HaveTools()) GTEST_SKIP() << "netpbm not installed";
  if (CorpusPath("formats").empty()) std::printf("shared corpus not present: test data only\n");
  const std::vector<std::string> sources = TgaAndGifFiles();
  for (size_t i = 0; i < sources.size(); ++i) {
    if (!InPart(i, GetParam())) continue;
    const std::string& source = sources[i];
    SCOPED_TRACE(source);
    const bool gif = EndsWith(source, ".gif");
    const std::string name = gif ? "image.gif" : "image.tga";
    KwzSandbox box;
    box.Add(source, name);
    RunResult r = box.Run({"-D", name});
    ASSERT_EQ(r.status, 0) << r.out;
    r = box.Run({"-tga", "image.kwz"});
    ASSERT_EQ(r.status, 0) << r.out;
    if (!gif) {
      EXPECT_EQ(TgaRgb(box / "image.tga"), TgaRgb(source));
      // A TGA holds one image, so a second restored name must not appear.
      EXPECT_FALSE(PathExists(box / RestoredName(1, "tga")));
      continue;
    }
    size_t frame = 0;
    // Frames are counted until the next restored name is missing, and each is compared with
    // giftopnm's reading of the same frame, whose -image numbers from 1.
    for (; PathExists(box / RestoredName(frame, "tga")); ++frame) {
      SCOPED_TRACE(frame + 1);
      const std::string pnm =
          ToolOutput({"giftopnm", "-image=" + std::to_string(frame + 1), source});
      EXPECT_EQ(TgaRgb(box / RestoredName(frame, "tga")), NetpbmRgb(pnm));
    }
    // identify prints one "x" per frame, so the string's length is the GIF's frame count, which
    // the restored frames must match.
    const std::string count = ToolOutput({"identify", "-format", "x", source});
    EXPECT_EQ(frame, count.size());
  }
}

// Records of 1, 4, 8, 16, 24 and 32 bits written as TGA, run-length coded or
// plain, show netpbm the colours of the source.
TEST(CliTgaGifTest, TgaOutputAtStandardDepthsReadsLikeTheSource) {
  if (!HaveTools()) GTEST_SKIP() << "netpbm not installed";
  struct Case {
    const char* source;
    int depth;    // pixel depth field of the written file
    int mapSize;  // colour map entries
  };
  // Sources with 2-, 16- and 256-entry maps come back at depth 8 with maps of those sizes; the
  // other sources are written without a map.
  const Case cases[] = {
      {"horse1.bmp", 8, 2},       {"horse.pbm", 8, 2},          {"logo4.bmp", 8, 16},
      {"coffee8.bmp", 8, 256},    {"camera64.pgm", 8, 0},       {"chelsea16_24.tga", 16, 0},
      {"chelsea48.ppm", 24, 0},   {"chelsea32_40.tga", 32, 0},  {"logo8_il.gif", 8, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const std::string source = DataPath(c.source);
    const RgbSamples expected =
        EndsWith(c.source, ".gif") ? NetpbmRgb(ToolOutput({"giftopnm", source})) : SourceRgb(source);
    // Each source is restored once with run-length packing and once with -N, which must give a
    // plain image type, below 8.
    for (bool pack : {true, false}) {
      KwzSandbox box;
      const std::string name = std::string("image") + std::string(c.source).substr(
                                                          std::string(c.source).rfind('.'));
      box.Add(source, name);
      ASSERT_EQ(box.Run({"-N", "-D", name}).status, 0);
      std::vector<std::string> args{"-tga", "image.kwz"};
      if (!pack) args.insert(args.begin(), "-N");
      const RunResult r = box.Run(args);
      ASSERT_EQ(r.status, 0) << r.out;
      const std::string out = ReadFileBytes(box / "image.tga");
      // The TGA header is 18 bytes: byte 2 is the image type, bytes 5 and 6 the little-endian
      // colour map length and byte 16 the pixel depth.
      ASSERT_GE(out.size(), 18u);
      const int type = static_cast<uint8_t>(out[2]);
      if (!pack) {
        EXPECT_LT(type, 8);
      }
      EXPECT_EQ(static_cast<uint8_t>(out[16]), c.depth);
      EXPECT_EQ(static_cast<uint8_t>(out[5]) | static_cast<uint8_t>(out[6]) << 8, c.mapSize);
      EXPECT_EQ(TgaRgb(box / "image.tga"), expected) << (pack ? "run-length" : "plain");
    }
  }
}

TEST(CliTgaGifTest, FramesOverwriteOneLineAndEmptyGifMakesEmptyArchive) {
  KwzSandbox box;
  box.Add(DataPath("traffic_light.gif"), "t.gif");
  RunResult r = box.Run({"-N", "t.gif"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string expected;
  // The frames share one line, each ending in a carriage return, and a single newline follows the
  // last; the size is width times height at 8 bits, so 60x105 gives 6300.
  const char* const frames[] = {"60x105x8, size - 6300", "25x26x8, size - 650",
                                "25x84x8, size - 2100", "25x55x8, size - 1375"};
  for (int i = 0; i < 4; ++i) {
    expected += "File " + std::string(11, ' ') + "t.gif, image " + frames[i] + ", number - " +
                std::to_string(i + 1) + ": 8.000 bpp\r";
  }
  EXPECT_EQ(AfterBanner(r.out), expected + "\n");

  // A GIF start followed at once by the ';' trailer holds no frames, yet the run succeeds and
  // leaves an empty archive.
  WriteFileBytes(box / "e.gif", GifStart(4, 4, GifTable(4)) + ";");
  r = box.Run({"e.gif"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(AfterBanner(r.out), "\n");
  EXPECT_TRUE(PathExists(box / "e.kwz"));
  EXPECT_EQ(ReadFileBytes(box / "e.kwz"), "");
}

TEST(CliTgaGifTest, DamagedFilesEndWithReadError) {
  const std::string tga = ReadFileBytes(DataPath("coffee8_40_rle.tga"));
  const std::string gif = ReadFileBytes(DataPath("coffee_anim.gif"));
  const std::string start = GifStart(2, 1, GifTable(4));
  std::string badCodeSize = start + GifFrame(0, 0, 2, 1, {1, 2}, {});
  // With no local table, index 10 of the frame follows its 10-byte image descriptor and is the LZW
  // minimum code size; 12 is outside what GIF allows there.
  badCodeSize[start.size() + 10] = 12;
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"TGA cut in the header", tga.substr(0, 10)},
      {"TGA cut in the map", tga.substr(0, 500)},
      {"TGA cut in the pixels", tga.substr(0, tga.size() - 1)},
      {"TGA with a run across rows", tga.substr(0, 18) + std::string(2000, '\xFF')},
      {"GIF cut in the first frame", gif.substr(0, 200)},
      {"GIF cut in the second frame", gif.substr(0, gif.size() - 100)},
      {"GIF with a bad code size", badCodeSize},
  };
  KwzSandbox box;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(box / "in.bin", c.bytes);
    const RunResult r = box.Run({"-N", "in.bin"});
    // Every damaged case ends with status 4 and "Read error!" as the last output.
    EXPECT_EQ(r.status, 4) << r.out;
    EXPECT_TRUE(EndsWith(r.out, "Read error!\n")) << r.out;
  }
}

// Damage between frames only ends the frames: the frames before it are
// compressed, later arguments run, and under -D the GIF is kept because it
// may hold more than could be read.
TEST(CliTgaGifTest, DamageBetweenFramesEndsTheFramesAndKeepsTheGif) {
  const std::string start = GifStart(2, 1, GifTable(4));
  const std::string frame = GifFrame(0, 0, 2, 1, {1, 2}, {});
  KwzSandbox box;
  // The "!" and 0xFE bytes open a comment extension whose sub-blocks of size 0x7F run past the end
  // of the file, so reading stops after the first frame.
  WriteFileBytes(box / "cut.gif", start + frame + "!\xFE" + std::string(3000, '\x7F'));
  WriteFileBytes(box / "whole.gif", start + frame + frame + ";");
  const RunResult r = box.Run({"-D", "cut.gif", "whole.gif"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(PathExists(box / "cut.gif"));
  // whole.gif, read through to its trailer, is removed under -D.
  EXPECT_FALSE(PathExists(box / "whole.gif"));
  const RunResult back = box.Run({"cut.kwz", "whole.kwz"});
  EXPECT_EQ(back.status, 0) << back.out;
  // 2-bit frames restore as TGA.
  EXPECT_TRUE(PathExists(box / "cut.tga"));
  // whole.gif has two frames, so its second frame takes four letters of the name and the counter
  // 0000.
  EXPECT_TRUE(PathExists(box / "whol0000.tga"));
}

}  // namespace
}  // namespace kwz::test
