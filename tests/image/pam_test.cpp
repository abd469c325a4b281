// PAM (P7) files, read through ReadPnm.
#include <gtest/gtest.h>

#include <string>

#include "image/bmp.h"
#include "image/bmp_test_support.h"
#include "image/pnm.h"
#include "test_util.h"

namespace kwz {
namespace {

using test::DataPath;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// Copies the reader's reason into refusal when one is passed, then moves the image out; a refused
// file gives null.
std::unique_ptr<ImageRecord> ReadPath(const std::string& path, std::string* refusal = nullptr) {
  ReadResult read = ReadPnmFile(path, {});
  if (refusal) *refusal = read.reason;
  return std::move(read.image);
}

std::unique_ptr<ImageRecord> ReadBytes(const TempDir& dir, const std::string& bytes,
                                       std::string* refusal = nullptr) {
  // Every call overwrites the same in.pam in dir before reading it back.
  WriteFileBytes(dir / "in.pam", bytes);
  return ReadPath(dir / "in.pam", refusal);
}

std::string Pixels(const ImageRecord& image) {
  return std::string(reinterpret_cast<const char*>(image.pixels()), image.dataSize());
}

// Wraps header fields between the P7 magic line and the ENDHDR line.
std::string Header(const std::string& fields) { return "P7\n" + fields + "ENDHDR\n"; }

// Files written by pngtopam -alphapam and by ImageMagick, of the same 23 x 15
// picture as the bitmaps beside them (and a 61 x 40 black-and-white crop).
struct ToolFile {
  const char* name;
  int bits;
  uint8_t flags;  // GreyFlag or PaletteFlag of the record
};

// The expected record for each tool file. The colour files give 24-bit or 32-bit records with
// neither flag; grey with alpha gives 32 bits like RGBA. Plain grey gives 8 bits with GreyFlag,
// and black and white gives 1 bit with a palette.
const ToolFile kToolFiles[] = {
    {"chelsea23_pngtopam.pam", 32, 0},   {"chelsea23_rgba.pam", 32, 0},
    {"chelsea23_rgb.pam", 24, 0},        {"chelsea23_grey.pam", 8, GreyFlag},
    {"chelsea23_grey_alpha.pam", 32, 0}, {"horse61_bw.pam", 1, PaletteFlag},
};

TEST(PamReader, ToolFilesGiveTheirRecords) {
  for (const ToolFile& file : kToolFiles) {
    SCOPED_TRACE(file.name);
    auto image = ReadPath(DataPath(file.name));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->bitsPerPixel(), file.bits);
    EXPECT_EQ(image->format() & (GreyFlag | PaletteFlag), file.flags);
  }
  // Grey with alpha repeats the grey level in all three colours.
  auto ga = ReadPath(DataPath("chelsea23_grey_alpha.pam"));
  auto grey = ReadPath(DataPath("chelsea23_grey.pam"));
  ASSERT_NE(ga, nullptr);
  ASSERT_NE(grey, nullptr);
  // The 8-bit grey record has one byte per pixel and rows exactly as wide as the image, so i
  // counts pixels; in the 32-bit record, pixel i starts at 4 * i.
  for (uint32_t i = 0; i < grey->dataSize(); ++i) {
    const uint8_t* p = ga->pixels() + 4 * i;
    ASSERT_TRUE(p[0] == grey->pixels()[i] && p[1] == p[0] && p[2] == p[0]) << i;
  }
  // Black and white: 0 is black, 1 is white.
  auto bw = ReadPath(DataPath("horse61_bw.pam"));
  ASSERT_NE(bw, nullptr);
  // Entry 0 is black and entry 1 white, three bytes each.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bw->palette()), 6),
            std::string("\0\0\0\xFF\xFF\xFF", 6));
}

TEST(PamReader, ToolFilesMatchImageMagickAndNetpbm) {
  const bool magick = test::HaveImageMagick();
  // The netpbm checks need both tools; either tool set alone still runs its own part of the test.
  const bool netpbm = test::HaveTool("pamtopnm") && test::HaveTool("pamchannel");
  if (!magick && !netpbm) GTEST_SKIP() << "neither ImageMagick nor netpbm installed";
  for (const ToolFile& file : kToolFiles) {
    SCOPED_TRACE(file.name);
    const std::string path = DataPath(file.name);
    auto image = ReadPath(path);
    ASSERT_NE(image, nullptr);
    if (magick) {
      EXPECT_TRUE(test::RecordToRgba(*image) == test::ImageMagickRgba(path));
    }
    if (!netpbm) continue;
    EXPECT_EQ(test::RecordToRgb(*image),
              test::PnmToRgb(test::ToolOutput({"pamtopnm", path})));
    // For 32-bit records the alpha bytes are checked against the plane pamchannel extracts: plane
    // 1 of a grey-alpha file, plane 3 of an RGBA one.
    if (image->bitsPerPixel() == 32) {
      // The tuple type is searched for in the first 80 bytes of the file.
      const std::string header = ReadFileBytes(path).substr(0, 80);
      const char* alphaPlane = header.find("GRAYSCALE_ALPHA") != std::string::npos ? "1" : "3";
      const std::string alpha = test::ToolOutput({"pamchannel", "-infile", path, alphaPlane});
      const size_t pixels = size_t{image->width()} * image->height();
      ASSERT_GE(alpha.size(), pixels);
      // pamchannel's output starts with a header. At one byte per sample, its last width * height
      // bytes are the alpha samples in pixel order.
      const std::string samples = alpha.substr(alpha.size() - pixels);
      for (size_t i = 0; i < pixels; ++i) {
        // Alpha is the fourth byte of each 4-byte pixel.
        ASSERT_EQ(static_cast<char>(image->pixels()[4 * i + 3]), samples[i]) << i;
      }
    }
  }
}

// Needs no outside tool: the PAM files hold the pictures of the bitmaps, and
// pngtopam and ImageMagick write the same samples.
TEST(PamReader, ToolFilesMatchOtherFilesOfTheSamePicture) {
  const struct {
    const char* pam;
    const char* other;
    bool samePixels;  // the records are equal, not only their colours
  } pairs[] = {
      {"chelsea23_pngtopam.pam", "chelsea23_rgba.pam", true},
      {"chelsea23_rgba.pam", "chelsea23_v5_alpha.bmp", true},
      {"chelsea23_rgb.pam", "chelsea23_v5.bmp", true},
      {"horse61_bw.pam", "horse61_plain.pbm", false},
  };
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.pam);
    auto pam = ReadPath(DataPath(p.pam));
    const std::string other = DataPath(p.other);
    // Bitmaps are read with ReadBmp; every other file goes through ReadPnmFile.
    auto same = other.ends_with(".bmp") ? ReadBmp(other) : ReadPath(other);
    ASSERT_NE(pam, nullptr);
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(test::RecordToRgb(*pam), test::RecordToRgb(*same));
    // For the black-and-white pair only the colours must agree, not the records' format or bytes.
    if (p.samePixels) {
      EXPECT_EQ(pam->format(), same->format());
      EXPECT_TRUE(Pixels(*pam) == Pixels(*same));
    }
  }
}

TEST(PamReader, HeaderRules) {
  const std::string rgb2x1 = "abcdef";
  // Two RGB pixels make six samples. The cases below reuse these fields with parts left out,
  // repeated or changed.
  const std::string fields = "WIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\n";
  const struct {
    const char* name;
    std::string bytes;
    bool accepted;
  } cases[] = {
      {"fields in the usual order", Header(fields) + rgb2x1, true},
      {"fields in another order, comments and blank lines",
       "P7\n# made by hand\nTUPLTYPE RGB\n\nMAXVAL 255\n  DEPTH\t3\n#x\nHEIGHT 1\nWIDTH 2\nENDHDR\n" +
           rgb2x1,
       true},
      {"carriage returns before the line ends",
       "P7\r\nWIDTH 2\r\nHEIGHT 1\r\nDEPTH 3\r\nMAXVAL 255\r\nTUPLTYPE RGB\r\nENDHDR\n" + rgb2x1,
       true},
      {"data after the samples", Header(fields) + rgb2x1 + "xyz", true},
      {"missing WIDTH", Header("HEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\n") + rgb2x1, false},
      {"missing HEIGHT", Header("WIDTH 2\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\n") + rgb2x1, false},
      {"missing DEPTH", Header("WIDTH 2\nHEIGHT 1\nMAXVAL 255\nTUPLTYPE RGB\n") + rgb2x1, false},
      {"missing MAXVAL", Header("WIDTH 2\nHEIGHT 1\nDEPTH 3\nTUPLTYPE RGB\n") + rgb2x1, false},
      {"missing TUPLTYPE", Header("WIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\n") + rgb2x1, false},
      {"repeated WIDTH", Header("WIDTH 2\n" + fields) + rgb2x1, false},
      {"repeated TUPLTYPE", Header(fields + "TUPLTYPE RGB\n") + rgb2x1, false},
      {"unknown keyword", Header(fields + "COLOURS 3\n") + rgb2x1, false},
      {"keyword in lower case", Header("width 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\n") +
                                    rgb2x1,
       false},
      {"depth that does not suit the tuple type",
       Header("WIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB\n") + rgb2x1 + "gh", false},
      {"no ENDHDR", "P7\n" + fields + rgb2x1, false},
      {"words after ENDHDR", "P7\n" + fields + "ENDHDR x\n" + rgb2x1, false},
      {"magic followed by more", "P7 332\n" + fields + "ENDHDR\n" + rgb2x1, false},
      {"width 0", Header("WIDTH 0\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\n"), false},
      {"width -2", Header("WIDTH -2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\n") + rgb2x1,
       false},
      {"width 2x", Header("WIDTH 2x\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\n") + rgb2x1,
       false},
      {"width 65536",
       Header("WIDTH 65536\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\n") +
           std::string(65536, 'x'),
       false},
      {"width 65535",
       Header("WIDTH 65535\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\n") +
           std::string(65535, 'x'),
       true},
      {"65535 x 65535 without samples",
       Header("WIDTH 65535\nHEIGHT 65535\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\n") + "x",
       false},
      {"overlong number",
       Header("WIDTH 99999999999999999999\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\n") +
           rgb2x1,
       false},
      {"one sample short", Header(fields) + "abcde", false},
      {"black and white sample 2",
       Header("WIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\n") + "\1\2", false},
      {"black and white", Header("WIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\n") +
                              std::string("\1\0", 2),
       true},
  };
  // Width 65535 is accepted but 65536 refused. A header that promises more samples than follow is
  // refused however large it is, while extra bytes after the samples are accepted.
  TempDir dir;
  for (const auto& c : cases) {
    std::string refusal;
    EXPECT_EQ(ReadBytes(dir, c.bytes, &refusal) != nullptr, c.accepted) << c.name;
    // Every refusal says why.
    EXPECT_EQ(refusal.empty(), c.accepted) << c.name << ": " << refusal;
  }
}

TEST(PamReader, OtherSamplesAreRefusedWithAReason) {
  const struct {
    std::string fields;
    std::string refusal;
  } cases[] = {
      {"WIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 65535\nTUPLTYPE RGB\n",
       "16-bit samples (maximum value 65535) are not supported"},
      {"WIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 4095\nTUPLTYPE RGB_ALPHA\n",
       "16-bit samples (maximum value 4095) are not supported"},
      {"WIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 15\nTUPLTYPE GRAYSCALE\n",
       "maximum value 15 is not supported (only 255)"},
      {"WIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE BLACKANDWHITE\n",
       "maximum value 255 is not supported (only 1)"},
      {"WIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\n", "tuple type CMYK is not supported"},
      {"WIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE_ALPHA\n",
       "tuple type BLACKANDWHITE_ALPHA is not supported"},
      {"WIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAY\x01\n",
       "tuple type GRAY? is not supported"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    std::string refusal;
    // Eight zero bytes cover one pixel in every case, even at two bytes per sample, so the refusal
    // comes from the header values and not from missing data.
    EXPECT_EQ(ReadBytes(dir, Header(c.fields) + std::string(8, '\0'), &refusal), nullptr)
        << c.fields;
    // The reason must match word for word; the control byte in the tuple type shows as '?'.
    EXPECT_EQ(refusal, c.refusal) << c.fields;
  }
}

TEST(PamReader, SamplesBecomeRecordPixels) {
  // RGB samples come out reversed as blue, green, red ('abc' becomes 'cba'), with RGB_ALPHA
  // keeping alpha fourth. A grey-alpha pair repeats the level three times before its alpha, and
  // grey keeps one byte per sample.
  const struct {
    const char* name;
    std::string file;
    int bits;
    std::string pixels;
  } cases[] = {
      {"RGB", Header("WIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\n") + "abcdef", 24,
       "cbafed"},
      {"RGB_ALPHA", Header("WIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\n") +
                        "abcdefgh",
       32, "cbadgfeh"},
      {"GRAYSCALE_ALPHA",
       Header("WIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\n") + "abcd", 32,
       "aaabcccd"},
      {"GRAYSCALE", Header("WIDTH 3\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\n") + "abc",
       8, "abc"},
      {"BLACKANDWHITE of width 10",
       Header("WIDTH 10\nHEIGHT 2\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\n") +
           std::string("\1\0\0\0\0\0\0\1\1\1\0\0\0\0\0\0\0\0\0\1", 20),
       1, std::string("\x81\xC0\x00\x40", 4)},
  };
  TempDir dir;
  for (const auto& c : cases) {
    auto image = ReadBytes(dir, c.file);
    ASSERT_NE(image, nullptr) << c.name;
    EXPECT_EQ(image->bitsPerPixel(), c.bits) << c.name;
    // Black and white packs eight samples per byte, first sample in the top bit, so each 10-pixel
    // row takes two bytes. Row 0's samples 1000000111 give 0x81 0xC0, and row 1's 0000000001 give
    // 0x00 0x40.
    EXPECT_EQ(Pixels(*image), c.pixels) << c.name;
  }
}

// Every cut through header or samples is refused; nothing is read past the end.
TEST(PamReader, TruncatedFilesAreRefused) {
  // The whole grey-alpha file must read, and every prefix, from empty to one byte short, must be
  // refused.
  const std::string whole = ReadFileBytes(DataPath("chelsea23_grey_alpha.pam"));
  TempDir dir;
  ASSERT_NE(ReadBytes(dir, whole), nullptr);
  for (size_t n = 0; n < whole.size(); ++n) {
    EXPECT_EQ(ReadBytes(dir, whole.substr(0, n)), nullptr) << n;
  }
}

}  // namespace
}  // namespace kwz
