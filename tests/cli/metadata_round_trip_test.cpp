// What a picture carries beside its pixels comes back: a GIF frame's
// transparency (as PNG tRNS), a PNG's ancillary chunks in their places, a
// palette image's tRNS without widening, a bitmap's profile and density (as
// BMP or PNG, and a PNG's as BMP), and the alpha of 32-bit bitmaps. Judged
// by ImageMagick, Pillow and pngcheck.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "cli/cli_support.h"
#include "image/bmp_test_support.h"
#include "image/png_chunks.h"
#include "platform/byte_order.h"

namespace kwz::test {
namespace {

bool HaveJudges() {
  return HaveImageMagick() && HaveTool("pngcheck") && HaveTool("giftopnm") &&
         PathExists("/usr/bin/python3");
}

uint32_t Big32(const std::string& s, size_t at) {
  return __builtin_bswap32(Load32(reinterpret_cast<const uint8_t*>(s.data()) + at));
}

std::string ChunkBytes(const char* type, const std::string& data) {
  std::vector<uint8_t> out;
  AppendPngChunk(out, reinterpret_cast<const uint8_t*>(type),
                 reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size()));
  return std::string(out.begin(), out.end());
}

// Alpha of every pixel of an image (or of one GIF frame, "x.gif[1]") as
// ImageMagick reads it.
std::string ImageMagickAlpha(const std::string& path) {
  return ToolOutput({"convert", path, "-alpha", "extract", "-depth", "8", "gray:-"});
}

// Red, green, blue, alpha of every pixel as Pillow reads the file.
std::string PillowRgba(const std::string& path) {
  return ToolOutput({"/usr/bin/python3", "-c",
                     "import sys; from PIL import Image; "
                     "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGBA').tobytes())",
                     path});
}

// Indices coded without compression: a clear code before every two indices
// keeps every code 3 bits wide (minimum code size 2: clear 4, end 5).
std::string UncompressedLzw(const std::vector<uint8_t>& indices) {
  std::string bytes;
  uint32_t buffer = 0;
  int bits = 0;
  const auto put = [&](uint32_t code) {
    buffer |= code << bits;
    for (bits += 3; bits >= 8; bits -= 8, buffer >>= 8) bytes += static_cast<char>(buffer & 0xFF);
  };
  for (size_t i = 0; i < indices.size(); ++i) {
    if (i % 2 == 0) put(4);
    put(indices[i]);
  }
  put(5);
  if (bits > 0) bytes += static_cast<char>(buffer & 0xFF);
  std::string blocks = "\x02";  // minimum code size
  for (size_t at = 0; at < bytes.size(); at += 255) {
    const std::string part = bytes.substr(at, 255);
    blocks += static_cast<char>(part.size()) + part;
  }
  return blocks + std::string(1, '\0');
}

std::string U16(uint32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// One frame: its graphic control extension, descriptor and data.
std::string GifFrame(uint8_t fields, uint16_t delay, uint8_t transparent, int left, int top,
                     int width, int height) {
  std::vector<uint8_t> indices(size_t(width) * height);
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint8_t>((i * 7 / 3) % 4);
  std::string f = std::string("\x21\xF9\x04", 3) + static_cast<char>(fields) + U16(delay) +
                  static_cast<char>(transparent) + std::string(1, '\0');
  f += "\x2C" + U16(left) + U16(top) + U16(width) + U16(height) + std::string(1, '\0');
  return f + UncompressedLzw(indices);
}

// Two frames on a 4-colour global table: the first with index 2 transparent
// (disposal 2, 0.5 s), the second smaller, placed at (2, 1), with index 0
// transparent (disposal 1, 1.2 s).
std::string TransparentGif() {
  std::string gif = "GIF89a" + U16(8) + U16(6) + std::string("\x81\x00\x00", 3);
  gif += std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\xFF\xFF\xFF", 12);
  gif += GifFrame(0x09, 50, 2, 0, 0, 8, 6);
  gif += GifFrame(0x05, 120, 0, 2, 1, 5, 3);
  return gif + "\x3B";
}

TEST(CliMetadataTest, GifTransparencyComesBackAsPngAlpha) {
  if (!HaveJudges()) GTEST_SKIP() << "ImageMagick, pngcheck or Pillow not installed";
  KwzSandbox box;
  WriteFileBytes(box / "t.gif", TransparentGif());
  ASSERT_EQ(box.Run({"t.gif"}).status, 0);
  // Each frame's control travels in its record: the extension's four bytes.
  const std::string archive = ReadFileBytes(box / "t.kwz");
  EXPECT_NE(archive.find(std::string("GIF8\x04\0\0\0\x09\x32\0\x02", 12)), std::string::npos);
  EXPECT_NE(archive.find(std::string("GIF8\x04\0\0\0\x05\x78\0\x00", 12)), std::string::npos);

  const RunResult r = box.Run({"t.kwz"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string frames[] = {"t.png", "t0000.png"};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    const std::string png = box / frames[k];
    ASSERT_TRUE(PathExists(png));
    EXPECT_EQ(RunProgram({"pngcheck", png}).status, 0);
    EXPECT_EQ(ReadFileBytes(png)[8 + 8 + 9], 3) << "palette PNG";
    const std::string raw = box / ("t.gif[" + std::to_string(k) + "]");
    EXPECT_EQ(ImageMagickAlpha(png), ImageMagickAlpha(raw));
    EXPECT_NE(ImageMagickAlpha(png).find('\0'), std::string::npos);
  }
  // Another output type gives the opaque frames, as before (2-bit images
  // go to TGA).
  ASSERT_EQ(box.Run({"-tga", "-Oopaque", "t.kwz"}).status, 0);
  EXPECT_EQ(ImageMagickAlpha(box / "opaque.tga"), std::string(48, '\xFF'));
  EXPECT_EQ(ToolOutput({"giftopnm", "-image=2", box / "t.gif"}),
            ToolOutput({"tgatoppm", box / "opaq0000.tga"}));
}

// A palette PNG with tRNS and chunks of every kind around its palette and
// image data: each comes back byte for byte in its place, the unsafe
// private one is left out, and the archive is smaller than that of the same
// image as RGBA.
TEST(CliMetadataTest, PaletteTransparencyAndEveryChunkComeBackInPlace) {
  if (!HaveJudges()) GTEST_SKIP() << "ImageMagick, pngcheck or Pillow not installed";
  const std::string plain = ReadFileBytes(DataPath("png/pal4_trns.png"));
  const size_t plte = plain.find("PLTE") - 4;
  const size_t idat = plain.find("IDAT") - 4;
  const size_t iend = plain.find("IEND") - 4;
  const uint32_t entries = Big32(plain, plte) / 3;
  ASSERT_EQ(plain[8 + 8 + 9], 3);
  std::string hist;
  for (uint32_t i = 0; i < entries; ++i) hist += std::string{0, static_cast<char>(i + 1)};
  const std::string splt = std::string("six\0\x08", 5) + std::string("\x10\x20\x30\xFF\0\x05", 6);
  const std::string beforePalette = ChunkBytes("sBIT", "\x04\x04\x04");
  const std::string afterPalette = ChunkBytes("bKGD", std::string(1, '\x01')) +
                                   ChunkBytes("hIST", hist) + ChunkBytes("sPLT", splt);
  const std::string afterData = ChunkBytes("prVt", "kept: safe to copy") +
                                ChunkBytes("prVT", "dropped: not safe to copy") +
                                ChunkBytes("tEXt", std::string("Title\0Chunks", 12));
  // plain: IHDR, PLTE, tRNS, IDAT..., IEND.
  const std::string source = plain.substr(0, plte) + beforePalette +
                             plain.substr(plte, idat - plte) + afterPalette +
                             plain.substr(idat, iend - idat) + afterData + plain.substr(iend);
  KwzSandbox box;
  WriteFileBytes(box / "p.png", source);
  ASSERT_EQ(RunProgram({"pngcheck", box / "p.png"}).status, 0);
  RunResult r = box.Run({"p.png"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("x4,"), std::string::npos) << "a 4-bit palette record: " << r.out;
  r = box.Run({"-Oback", "p.kwz"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string back = ReadFileBytes(box / "back.png");
  EXPECT_EQ(back[8 + 8 + 9], 3) << "palette PNG";
  const RunResult check = RunProgram({"pngcheck", "-v", box / "back.png"});
  EXPECT_EQ(check.status, 0) << check.out;
  std::vector<std::string> expected = PngPlacedChunkList(source);
  std::erase_if(expected, [](const std::string& c) { return c.find("prVT") != std::string::npos; });
  EXPECT_EQ(PngPlacedChunkList(back), expected);
  EXPECT_EQ(PillowRgba(box / "back.png"), PillowRgba(box / "p.png"));

  // The same image as an RGBA PNG, which the program read into a 32-bit
  // record before tRNS travelled in the block.
  ASSERT_EQ(RunProgram({"convert", box / "p.png", "-strip", "PNG32:" + box / "q.png"}).status, 0);
  ASSERT_EQ(box.Run({"q.png"}).status, 0);
  EXPECT_LT(ReadFileBytes(box / "p.kwz").size(), ReadFileBytes(box / "q.kwz").size());
}

// Under an error bound a grey level or colour named transparent by tRNS
// would pick other pixels once they move: such images are coded with their
// alpha, so that every sample, alpha included, stays within the bound.
TEST(CliMetadataTest, ColourKeyUnderAnErrorBoundKeepsItsAlpha) {
  if (!HaveJudges()) GTEST_SKIP() << "ImageMagick, pngcheck or Pillow not installed";
  for (const char* name : {"grey8_trns", "rgb8_trns"}) {
    SCOPED_TRACE(name);
    KwzSandbox box;
    box.Add(DataPath(std::string("png/") + name + ".png"), "k.png");
    ASSERT_EQ(box.Run({"-E2", "k.png"}).status, 0);
    ASSERT_EQ(box.Run({"-Oback", "k.kwz"}).status, 0);
    EXPECT_EQ(RunProgram({"pngcheck", box / "back.png"}).status, 0);
    const std::string source = PillowRgba(box / "k.png");
    const std::string back = PillowRgba(box / "back.png");
    ASSERT_EQ(back.size(), source.size());
    int worst = 0;
    for (size_t i = 0; i < source.size(); ++i) {
      worst = std::max(worst, std::abs(int{static_cast<uint8_t>(source[i])} -
                                       int{static_cast<uint8_t>(back[i])}));
    }
    EXPECT_LE(worst, 2);
    EXPECT_NE(source.find('\0'), std::string::npos) << "some pixel is transparent";
  }
}

// A version 5 bitmap's ICC profile and density survive BMP -> BMP and
// BMP -> PNG; a PNG's iCCP and pHYs become a bitmap's.
TEST(CliMetadataTest, ProfileAndDensityTravelBetweenBitmapAndPng) {
  if (!HaveJudges()) GTEST_SKIP() << "ImageMagick, pngcheck or Pillow not installed";
  const std::string icc = "/usr/share/color/icc/ghostscript/srgb.icc";
  if (!PathExists(icc)) GTEST_SKIP() << "no ICC profile to embed";
  KwzSandbox box;
  ASSERT_EQ(RunProgram({"convert", DataPath("chelsea48.ppm"), "-profile", icc, "-density",
                        "2835x1417", "-units", "PixelsPerCentimeter", "BMP:" + box / "v5.bmp"})
                .status,
            0);
  const std::string v5 = ReadFileBytes(box / "v5.bmp");
  ASSERT_EQ(Load32(reinterpret_cast<const uint8_t*>(v5.data()) + 14), 124u);
  const std::string profile = ToolOutput({"convert", box / "v5.bmp", "icc:-"});
  const std::string density = ToolOutput({"identify", "-format", "%x %y %U", box / "v5.bmp"});
  ASSERT_GT(profile.size(), 1000u);

  ASSERT_EQ(box.Run({"v5.bmp"}).status, 0);
  ASSERT_EQ(box.Run({"-Oback", "v5.kwz"}).status, 0);
  ASSERT_EQ(box.Run({"-png", "-Oback", "v5.kwz"}).status, 0);
  EXPECT_EQ(RunProgram({"pngcheck", box / "back.png"}).status, 0);
  for (const char* name : {"back.bmp", "back.png"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ToolOutput({"convert", box / name, "icc:-"}), profile);
    EXPECT_EQ(ToolOutput({"identify", "-format", "%x %y %U", box / name}), density);
    EXPECT_EQ(ImageMagickRgba(box / name), ImageMagickRgba(box / "v5.bmp"));
  }

  // From a PNG with iCCP and pHYs to a bitmap.
  box.Add(DataPath("png/rgb8_icc.png"), "icc.png");
  ASSERT_EQ(box.Run({"icc.png"}).status, 0);
  ASSERT_EQ(box.Run({"-bmp", "icc.kwz"}).status, 0);
  EXPECT_EQ(ToolOutput({"convert", box / "icc.bmp", "icc:-"}),
            ToolOutput({"convert", box / "icc.png", "icc:-"}));
  EXPECT_EQ(ToolOutput({"identify", "-format", "%[resolution.x]", box / "icc.bmp"}).substr(0, 5),
            ToolOutput({"identify", "-format", "%[resolution.x]", box / "icc.png"}).substr(0, 5));
}

// A 32-bit image with alpha is written as a bitmap with an alpha mask, whose
// alpha Pillow reads; one whose fourth bytes are all 0 stays a plain bitmap.
TEST(CliMetadataTest, BitmapAlphaIsReadByStrictReaders) {
  if (!HaveJudges()) GTEST_SKIP() << "ImageMagick, pngcheck or Pillow not installed";
  KwzSandbox box;
  box.Add(DataPath("png/rgba8.png"), "a.png");
  ASSERT_EQ(box.Run({"a.png"}).status, 0);
  ASSERT_EQ(box.Run({"-bmp", "a.kwz"}).status, 0);
  const std::string bmp = ReadFileBytes(box / "a.bmp");
  EXPECT_EQ(Load32(reinterpret_cast<const uint8_t*>(bmp.data()) + 14), 124u);
  EXPECT_EQ(PillowRgba(box / "a.bmp"), PillowRgba(box / "a.png"));
  EXPECT_EQ(ImageMagickRgba(box / "a.bmp"), ImageMagickRgba(box / "a.png"));

  BmpFile unused;
  unused.width = 3;
  unused.height = 2;
  unused.bits = 32;
  unused.data = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 9, 8, 7, 0, 6, 5, 4, 0, 3, 2, 1, 0};
  WriteFileBytes(box / "c.bmp", unused.Bytes());
  ASSERT_EQ(box.Run({"-D", "c.bmp"}).status, 0);
  ASSERT_EQ(box.Run({"c.kwz"}).status, 0);
  EXPECT_EQ(ReadFileBytes(box / "c.bmp"), unused.Bytes());
}

}  // namespace
}  // namespace kwz::test
