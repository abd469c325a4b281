// Every refused input says why: one line "file: cause" before the message,
// which keeps its status. The images that could exhaust memory are refused
// at once under the pixel limit ("MaxPixels"), which the INI file can move.
#include <gtest/gtest.h>

#include "cli/cli_support.h"
#include "image/bmp_test_support.h"
#include "platform/byte_order.h"

namespace kwz::test {
namespace {

std::string Truncated(const std::string& bytes, size_t keep) { return bytes.substr(0, keep); }

// The first IDAT's CRC made wrong.
std::string WithBadIdatCrc(std::string png) {
  const size_t idat = png.find("IDAT") - 4;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(png.data());
  const uint32_t length = __builtin_bswap32(Load32(bytes + idat));
  png[idat + 8 + length] ^= 0x01;
  return png;
}

// A bitmap header of the given size (OS/2 2.x: 64 bytes) for other
// compressions than the ones read.
std::string BitmapWith(uint32_t headerSize, uint16_t bits, uint32_t compression) {
  BmpFile f;
  f.headerSize = headerSize;
  f.width = 4;
  f.height = 2;
  f.bits = bits;
  f.compression = compression;
  f.data.assign(200, 0x11);
  return f.Bytes();
}

// An RLE8 bitmap with a palette of `entries` and the run-length data.
std::string Rle8Bitmap(int32_t width, int32_t height, uint32_t entries,
                       const std::vector<uint8_t>& data) {
  BmpFile f;
  f.width = width;
  f.height = height;
  f.compression = 1;
  f.coloursUsed = entries == 256 ? 0 : entries;
  f.palette.assign(4 * entries, 0);
  f.data = data;
  return f.Bytes();
}

// 65535 x 65535 pixels, every row left to the end-of-bitmap escape: 14 + 40
// header bytes, 256 palette entries and the escape, 1,080 bytes in all.
std::string HugeRleBitmap() { return Rle8Bitmap(65535, 65535, 256, {0, 1}); }

// A GIF whose one frame of 65535 x 65535 pixels ends at its first code.
std::string HugeGif() {
  std::string gif = "GIF89a";
  gif += std::string("\xFF\xFF\xFF\xFF\x80\x00\x00", 7);     // screen, a 2-entry table
  gif += std::string("\x00\x00\x00\xFF\xFF\xFF", 6);         // black, white
  gif += std::string("\x2C\0\0\0\0\xFF\xFF\xFF\xFF\x00", 10);  // the frame
  gif += std::string("\x02\x01\x2C\x00\x3B", 5);             // clear, end; trailer
  return gif;
}

struct FaultCase {
  const char* name;  // file name, which decides nothing: the first bytes do
  std::string bytes;
  std::string reason;
};

// The readers' fault table: each input gives its own reason line, then
// "Read error!" with status 4.
TEST(CliRefusalReasonsTest, EveryFaultNamesItsCause) {
  const std::string png = ReadFileBytes(DataPath("png/rgb8.png"));
  const std::string ppm = ReadFileBytes(DataPath("chelsea48.ppm"));
  const std::string bmp = ReadFileBytes(DataPath("coffee8.bmp"));
  const std::string rle = ReadFileBytes(DataPath("logo8_rle.bmp"));
  const std::string gif = ReadFileBytes(DataPath("horse64.gif"));
  BmpFile badPlanes;
  badPlanes.planes = 10;
  badPlanes.data.assign(4, 0);
  BmpFile badWidth;
  badWidth.width = -127;
  badWidth.data.assign(4, 0);
  BmpFile reallyBig;
  reallyBig.width = 3000000;
  reallyBig.height = 50000;
  reallyBig.bits = 24;
  const FaultCase cases[] = {
      {"crc.png", WithBadIdatCrc(png), "CRC of chunk IDAT is wrong"},
      {"cut.png", Truncated(png, png.size() / 2), "ends inside the image data"},
      {"cut.ppm", Truncated(ppm, ppm.size() - 100), "ends inside the image data"},
      {"cut.bmp", Truncated(bmp, bmp.size() - 100), "ends inside the image data"},
      {"cutrle.bmp", Truncated(rle, rle.size() / 2), "ends inside the image data"},
      {"cut.gif", Truncated(gif, gif.size() / 2), "ends inside the image data"},
      {"text.png", "This is a text file, not a picture.\n", "not an image file this program reads"},
      {"jpeg.bmp", BitmapWith(40, 0, 4), "BMP compression 4 (JPEG) is not supported"},
      {"png.bmp", BitmapWith(124, 0, 5), "BMP compression 5 (PNG) is not supported"},
      {"rle24.bmp", BitmapWith(64, 24, 4), "BMP compression 4 (RLE24) is not supported"},
      {"huffman.bmp", BitmapWith(64, 1, 3), "BMP compression 3 (Huffman 1D) is not supported"},
      {"deep.bmp", BitmapWith(40, 64, 0), "BMP depth of 64 bits per pixel is not supported"},
      // Damaged bitmaps of the kinds test suites collect.
      {"badheadersize.bmp", BitmapWith(66, 8, 0), "BMP header size 66 is not supported"},
      {"badplanes.bmp", badPlanes.Bytes(), "BMP planes field is 10, not 1"},
      {"badrle.bmp", Rle8Bitmap(4, 2, 1, {9, 1, 0, 1}),
       "run-length data place pixels outside the image"},
      {"badwidth.bmp", badWidth.Bytes(),
       "BMP size -127x1 is not supported (1 to 65535 pixels each way)"},
      {"reallybig.bmp", reallyBig.Bytes(),
       "BMP size 3000000x50000 is not supported (1 to 65535 pixels each way)"},
      {"shortpal.bmp", Truncated(bmp, 54 + 100), "ends inside the colour table"},
      {"shortfile.bmp", Truncated(bmp, 20), "ends inside the BMP header"},
  };
  KwzSandbox box;
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(box / c.name, c.bytes);
    const RunResult r = box.Run({c.name});
    EXPECT_EQ(r.status, 4) << r.out;
    EXPECT_EQ(ReasonBefore(r.out, c.name, "Read error!"), c.reason) << r.out;
  }
}

// The system's own words for what it could not do with a file.
TEST(CliRefusalReasonsTest, SystemFailuresGiveTheSystemsWords) {
  KwzSandbox box;
  box.Add(DataPath("chelsea48.ppm"), "c.ppm");
  const std::string longName(300, 'n');
  RunResult r = box.Run({"-O" + longName, "c.ppm"});
  EXPECT_EQ(r.status, 6) << r.out;
  EXPECT_EQ(ReasonBefore(r.out, longName + ".kwz", "Can't open file: " + longName + ".kwz"),
            "File name too long")
      << r.out;
  ASSERT_EQ(box.Run({"c.ppm"}).status, 0);
  r = box.Run({"-O" + longName, "c.kwz"});
  EXPECT_EQ(r.status, 5) << r.out;
  EXPECT_EQ(ReasonBefore(r.out, longName + ".bmp", "Write error for file " + longName + ".bmp"),
            "File name too long")
      << r.out;
}

// The two files that made a run take minutes and gigabytes are refused at
// once, under a 64 MB address space and two seconds of processor time, and
// the reason names the limit.
TEST(CliRefusalReasonsTest, DecompressionBombsAreRefusedAtOnce) {
#if defined(KWZ_SANITIZED)
  GTEST_SKIP() << "an address-space limit does not suit the sanitizer runtime";
#endif
  KwzSandbox box;
  const std::string bmp = HugeRleBitmap();
  ASSERT_EQ(bmp.size(), 1080u);
  WriteFileBytes(box / "bomb.bmp", bmp);
  WriteFileBytes(box / "gifbomb.gif", HugeGif());
  for (const char* name : {"bomb.bmp", "gifbomb.gif"}) {
    SCOPED_TRACE(name);
    const RunResult r = RunProgram(
        {"/bin/sh", "-c", std::string("ulimit -v 65536 && ulimit -t 2 && exec ./kwz -J1 ") + name},
        box.dir(), "", true);
    EXPECT_EQ(r.status, 4) << r.out;
    EXPECT_EQ(ReasonBefore(r.out, name, "Read error!"),
              "65535x65535 is 4294836225 pixels, more than the limit of 1073741824 (MaxPixels)")
        << r.out;
  }
  EXPECT_FALSE(PathExists(box / "bomb.kwz"));
}

// The limit comes from the INI file: lowered, a small image is refused with
// the limit named; raised past it, the same image goes through. Archives are
// decoded under it too.
TEST(CliRefusalReasonsTest, MaxPixelsFromTheIniFileMovesTheLimit) {
  KwzSandbox box;
  box.Add(DataPath("chelsea48.ppm"), "c.ppm");  // 48 x 32
  box.Add(DataPath("horse64.gif"), "a.gif");  // 64 x 64
  WriteFileBytes(box.iniPath(), "[KWZ_Options]\nMaxPixels = 1535\n");
  for (const char* name : {"c.ppm", "a.gif"}) {
    const RunResult r = box.Run({name});
    EXPECT_EQ(r.status, 4) << r.out;
    const std::string reason = ReasonBefore(r.out, name, "Read error!");
    EXPECT_NE(reason.find("more than the limit of 1535 (MaxPixels)"), std::string::npos) << r.out;
  }
  EXPECT_NE(box.Run({}).out.find("largest image read, in pixels: 1535\n"), std::string::npos);
  WriteFileBytes(box.iniPath(), "[KWZ_Options]\nMaxPixels = 5000000000\n");
  const RunResult r = box.Run({"c.ppm"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("image 48x32x24"), std::string::npos) << r.out;

  // Archives are held to it too: a record over the limit is not decoded, and
  // the run ends there as for an image file, whether the records are read
  // ahead or as they are restored.
  ASSERT_EQ(box.Run({"-Oframes", "a.gif"}).status, 0);
  WriteFileBytes(box.iniPath(), "[KWZ_Options]\nMaxPixels = 1535\n");
  for (const char* jobs : {"-J1", "-J4"}) {
    SCOPED_TRACE(jobs);
    const RunResult back = box.Run({jobs, "-Oback", "c.kwz"});
    EXPECT_EQ(back.status, 4) << back.out;
    EXPECT_EQ(ReasonBefore(back.out, "c.kwz", "Read error!"),
              "48x32 is 1536 pixels, more than the limit of 1535 (MaxPixels)")
        << back.out;
    EXPECT_FALSE(PathExists(box / "back.bmp"));
    const RunResult frames = box.Run({jobs, "frames.kwz"});
    EXPECT_EQ(frames.status, 4) << frames.out;
    EXPECT_NE(ReasonBefore(frames.out, "frames.kwz", "Read error!").find("(MaxPixels)"),
              std::string::npos)
        << frames.out;
  }
}

}  // namespace
}  // namespace kwz::test
