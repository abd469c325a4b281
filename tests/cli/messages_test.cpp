// Messages and exit statuses of the program as a whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "cli/cli_support.h"

namespace kwz::test {
namespace {

TEST(CliMessagesTest, NoArgumentShowsUsageWithTheSettingsInForce) {
  KwzSandbox box;
  WriteFileBytes(box.iniPath(), "[KWZ_Options]\nFSQ = 3\nOutFileType = TGA\nDeleteFile = yes\n");
  const RunResult r = box.Run({});
  EXPECT_EQ(r.status, 0);
  const std::string text = AfterBanner(r.out);
  EXPECT_EQ(text.rfind("Input formats: BMP,TGA,PNM,PNG,RAS,GIF,RAW;", 0), 0u) << text;
  EXPECT_NE(text.find("\t-Q<N>  - filter selection Quality - [0,9]: 3\n"), std::string::npos);
  EXPECT_NE(text.find("[bmp,tga,pnm,png]: tga\n"), std::string::npos);
  EXPECT_NE(text.find("\t-D     - Delete file after processing: enabled\n"), std::string::npos);
  EXPECT_NE(text.find("N5(1) and Archiving mode(disabled)\n"), std::string::npos);
  // The program's directory is writable: the INI beside it is in force.
  EXPECT_TRUE(text.size() > 15 &&
              text.substr(text.rfind('\n', text.size() - 2) + 1) ==
                  "Settings file: " + box.iniPath() + "\n")
      << text;
}

struct ErrorCase {
  std::vector<std::string> args;
  std::string message;
  int status;
};

TEST(CliMessagesTest, ErrorsEndTheRunWithTheirMessageAndStatus) {
  KwzSandbox box;
  WriteFileBytes(box / "three.bin", "BM\x01");
  WriteFileBytes(box / "bx.bin", "BX not a bitmap");
  WriteFileBytes(box / "x81.bin", std::string("\x81\x00\x00\x00 not an archive", 20));
  WriteFileBytes(box / "x8a.bin", "\x81\x8A\x32\x31 wrong version");
  ASSERT_EQ(mkdir((box / "onlydir.d").c_str(), 0755), 0);
  const ErrorCase cases[] = {
      {{"-x"}, "Unknown option: -x", 2},
      {{"-"}, "Unknown option: -", 2},
      {{"-bmpx"}, "Unknown option: -bmpx", 2},
      {{"/x"}, "Unknown option: /x", 2},
      {{"-RB5"}, "Unknown option: -RB5", 2},
      {{"-RL0"}, "Unknown option: -RL0", 2},
      {{"-help"}, "Unknown option: -help", 2},
      {{"-H"}, "Unknown option: -H", 2},
      {{"missing.bmp"}, "File not found: missing.bmp", 1},
      {{"nothing*.bmp"}, "File not found: nothing*.bmp", 1},
      {{"three.bin"},
       "three.bin: holds 3 bytes, too few for any image or archive\nthree.bin: bad file!",
       3},
      // Only the archive magic restores; other files go to the image readers,
      // and a refusal says why first.
      {{"bx.bin"}, "bx.bin: not an image file this program reads\nRead error!", 4},
      {{"x81.bin"}, "x81.bin: not an image file this program reads\nRead error!", 4},
      {{"x8a.bin"}, "x8a.bin: bad file!", 3},
      // A directory named on the command line is not passed by.
      {{"onlydir.d"}, "Can't open file: onlydir.d", 6},
      {{"onlydir.d/"}, "Can't open file: onlydir.d/", 6},
      // A later bad argument is only met after the earlier ones were handled.
      {{"-bmp", "/pnm", "-E3", "-Q", "onlydir.*", "-y"}, "Unknown option: -y", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const RunResult r = box.Run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(AfterBanner(r.out), c.message + "\n");
  }
}

// --help and -h print the usage screen, --version the version line; either
// does only that, wherever it stands, and the run succeeds.
TEST(CliMessagesTest, HelpAndVersionDoNothingElse) {
  KwzSandbox box;
  box.Add(DataPath("chelsea48.ppm"), "c.ppm");
  const RunResult usage = box.Run({});
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"c.ppm", "-x", "-h"}}) {
    SCOPED_TRACE(args.back());
    const RunResult r = box.Run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, usage.out);
  }
  const RunResult r = box.Run({"-Q3", "--version", "c.ppm"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(AfterBanner(r.out).rfind("KWZ 2.01, PNG through libspng ", 0), 0u) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
  EXPECT_FALSE(PathExists(box / "c.kwz"));
}

TEST(CliMessagesTest, ArgumentMatchingOnlyDirectoriesDoesNothing) {
  KwzSandbox box;
  ASSERT_EQ(mkdir((box / "d.bmp").c_str(), 0755), 0);
  const RunResult r = box.Run({"*.bmp"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(AfterBanner(r.out), "");
}

// When the output type asked for cannot hold an image, a line says which
// type it was written in.
TEST(CliMessagesTest, OutputTypeThatCannotHoldTheImageIsNamed) {
  KwzSandbox box;
  box.Add(DataPath("coffee8.bmp"), "c.bmp");
  ASSERT_EQ(box.Run({"c.bmp"}).status, 0);
  RunResult r = box.Run({"-pnm", "c.kwz"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(AfterBanner(r.out),
            "File            c.kwz,\rFile            c.kwz, image 600x400x8, size - 240000, "
            "number: 1\r\nFile            c.kwz, number: 1: PNM cannot hold this 8-bit palette "
            "image, written as TGA\n");
  EXPECT_TRUE(PathExists(box / "c.tga"));
  r = box.Run({"-bmp", "c.kwz"});
  EXPECT_EQ(AfterBanner(r.out).find("cannot hold"), std::string::npos) << r.out;
}

TEST(CliMessagesTest, BadRawFileInfoEndsTheRunAtStartUp) {
  KwzSandbox box;
  WriteFileBytes(box.iniPath(), "[ kwz_options ]\nRawFileInfo = X640Z\n");
  const RunResult r = box.Run({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(AfterBanner(r.out), "Unknown option: -rX640Z\n");
}

}  // namespace
}  // namespace kwz::test
