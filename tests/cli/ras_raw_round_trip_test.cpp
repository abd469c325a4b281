// Sun rasters and raw files through the program: compressed, restored and
// judged by netpbm; damaged ones end with a read error.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/cli_support.h"

namespace kwz::test {
namespace {

// The pixel bytes of a P6 file.
std::string P6Body(const std::string& p6) {
  std::istringstream in(p6);
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  in >> magic >> w >> h >> maxval;
  in.get();
  if (magic != "P6" || !in) return "<not P6>";
  return p6.substr(static_cast<size_t>(in.tellg()));
}

std::vector<std::string> RasterFiles() {
  std::vector<std::string> files;
  for (const char* name : {"horse1.ras", "camera64_rle.ras", "chelsea48.ras", "chelsea48_im.ras"}) {
    files.push_back(DataPath(name));
  }
  const std::string dir = CorpusPath("formats");
  if (!dir.empty()) {
    for (const std::string& name : ListDir(dir)) {
      if (name.size() > 4 && name.substr(name.size() - 4) == ".ras") files.push_back(dir + "/" + name);
    }
  }
  return files;
}

// Each raster is compressed with -D, which removes in.ras, then restored as in.bmp, and its pixel
// bytes are compared with netpbm's reading of the same source.
TEST(CliRasRawTest, SunRastersComeBackWithTheirPixels) {
  if (!HaveNetpbm() || !HaveTool("rasttopnm")) GTEST_SKIP() << "netpbm not installed";
  for (const std::string& source : RasterFiles()) {
    SCOPED_TRACE(source);
    KwzSandbox box;
    box.Add(source, "in.ras");
    RunResult r = box.Run({"-D", "in.ras"});
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_FALSE(PathExists(box / "in.ras"));
    r = box.Run({"-bmp", "in.kwz"});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string got = P6Body(NetpbmPixels(box / "in.bmp"));
    // ppmtoppm turns whatever rasttopnm writes into P6, so both sides reach P6Body in one layout
    // and only their pixel bytes are compared.
    const RunResult ref = RunProgram({"ppmtoppm"}, "", ToolOutput({"rasttopnm", source}));
    ASSERT_EQ(ref.status, 0);
    const std::string expected = P6Body(ref.out);
    // Every raster except horse1.ras must match netpbm byte for byte.
    if (source.find("horse1.ras") == std::string::npos) {
      EXPECT_EQ(got, expected);
      continue;
    }
    // A 1-bit raster without map is read as grey levels 0 and 128, where
    // netpbm shows set bits black: the bit patterns must agree, and with
    // the bitmap of the same picture too.
    const std::string pbm = P6Body(NetpbmPixels(DataPath("horse.pbm")));
    ASSERT_EQ(got.size(), expected.size());
    ASSERT_EQ(pbm, expected);
    // Each byte is nonzero in the program's output exactly where netpbm's is zero: a set bit gives
    // 0 in netpbm and 128 here.
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i] != 0, expected[i] == 0) << i;
    }
  }
}

TEST(CliRasRawTest, DamagedRastersAreReadErrors) {
  const std::string whole = ReadFileBytes(DataPath("camera64_rle.ras"));
  KwzSandbox box;
  std::vector<std::string> damaged;
  // The cuts fall inside the 32-byte Sun raster header (4, 31), at its end (32), inside the data
  // (100, half) and one byte short of the whole file.
  for (size_t len : {size_t{4}, size_t{31}, size_t{32}, size_t{100}, whole.size() / 2,
                     whole.size() - 1}) {
    damaged.push_back(whole.substr(0, len));
  }
  std::string badType = whole;
  // The type field is big-endian at offsets 20 to 23, so this changes its low byte to 5, a type
  // the reader must refuse.
  badType[23] = 5;
  damaged.push_back(badType);
  std::string huge = whole;
  // Offsets 4 to 11 hold width and height, each set to 65535, far more pixels than the file's
  // bytes can supply.
  huge.replace(4, 8, std::string("\x00\x00\xFF\xFF\x00\x00\xFF\xFF", 8));
  damaged.push_back(huge);
  for (const std::string& bytes : damaged) {
    SCOPED_TRACE(bytes.size());
    WriteFileBytes(box / "bad.ras", bytes);
    const RunResult r = box.Run({"bad.ras"});
    // Status 4 goes with the "Read error!" line here and in the other refusal tests; no archive
    // may remain afterwards.
    EXPECT_EQ(r.status, 4) << r.out;
    EXPECT_NE(ReasonBefore(r.out, "bad.ras", "Read error!"), "") << r.out;
    EXPECT_FALSE(PathExists(box / "bad.kwz"));
  }
}

TEST(CliRasRawTest, RawGeometryLargerThanTheFileIsAReadError) {
  KwzSandbox box;
  WriteFileBytes(box / "small.raw", std::string(99, 'x'));
  // The file has 99 bytes. Each geometry asks for more: 10 x 10 x 1 is 100; 65535 x 65535 x 4 is
  // far larger; a 90-byte header plus a 10 x 1 row needs at least 100.
  for (const char* rawSwitch : {"-RX10Y10B1", "-RX65535Y65535B4", "-RH90X10Y1"}) {
    SCOPED_TRACE(rawSwitch);
    for (const char* archive : {"-RA-", "-RA"}) {
      const RunResult r = box.Run({rawSwitch, archive, "small.raw"});
      EXPECT_EQ(r.status, 4) << r.out;
      EXPECT_NE(ReasonBefore(r.out, "small.raw", "Read error!"), "") << r.out;
    }
  }
  // 11 x 9 x 1 is exactly 99 bytes, so this geometry fits and is reported as an 8-bit 11x9 image
  // of 99 bytes.
  const RunResult r = box.Run({"-N", "-RX11Y9B1", "small.raw"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("image 11x9x8, size - 99:"), std::string::npos) << r.out;
}

// Without archive mode a raw image is restored as an ordinary image.
TEST(CliRasRawTest, RawWithoutArchiveModeBecomesAnImage) {
  if (!HaveNetpbm()) GTEST_SKIP() << "netpbm not installed";
  const std::string pgm = ReadFileBytes(DataPath("camera64.pgm"));
  // In the 8-bit 64 x 64 PGM, the pixel data is the file's last 4096 bytes.
  const std::string pixels = pgm.substr(pgm.size() - 64 * 64);
  KwzSandbox box;
  WriteFileBytes(box / "cam.raw", "head" + pixels + "tail");
  // H4 skips the 4-byte "head". The trailing "tail" is never read, because only 64 x 64 bytes
  // follow the header.
  RunResult r = box.Run({"-N", "-RH4X64Y64B1", "cam.raw"});
  ASSERT_EQ(r.status, 0) << r.out;
  r = box.Run({"-pnm", "cam.kwz"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(NetpbmPixels(box / "cam.pnm"), NetpbmPixels(DataPath("camera64.pgm")));
}

}  // namespace
}  // namespace kwz::test
