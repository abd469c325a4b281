/*
 * Tests the PNM reader and writer against the netpbm tools, when `pamtopnm` is installed, and
 * against files in the test data. The helpers at the top parse raw PNM output on their own and
 * turn a record into PNM byte order, so the checks do not rely on the reader under test. Further
 * tests cover header and sample-value rules, comments, refusal reasons, byte-for-byte rewrites,
 * records the writer refuses, and truncated or bit-flipped input. Those last ones require only
 * that a result either is null or has a size consistent with its rows.
 */
#include "image/pnm.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "image/bmp_test_support.h"
#include "test_util.h"

namespace kwz {
namespace {

using test::CorpusPath;
using test::DataPath;
using test::HaveTool;
using test::PaletteBytes;
using test::ReadFileBytes;
using test::TempDir;
using test::ToolOutput;
using test::WriteFileBytes;

// Counts only space, newline, tab and carriage return, leaving out vertical tab and form feed; it
// serves only to find where each value of the plain test file starts.
bool IsSpaceForTest(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// A raw PNM as netpbm writes it: "P4|P5|P6\n<w> <h>\n" (then "255\n" except
// for P4) and the pixel bytes. Parsed here independently of the reader.
struct RawPnm {
  // The second character of the magic, or 0 when the magic is not exactly two characters long,
  // which `ExpectRecordKind` then reports as unexpected.
  char kind = 0;  // '4', '5' or '6'
  int width = 0;
  int height = 0;
  std::string pixels;
};

// Stream extraction skips white space but not '#' comments, so this parses only comment-free
// headers such as the tool writes. For example, "P5\n2 1\n255\nab" gives kind '5', size 2 x 1 and
// pixels "ab". A maximum other than 255 is a non-fatal failure, and parsing goes on.
RawPnm ParseRawPnm(const std::string& bytes) {
  std::istringstream in(bytes);
  std::string magic;
  RawPnm pnm;
  in >> magic >> pnm.width >> pnm.height;
  pnm.kind = magic.size() == 2 ? magic[1] : 0;
  if (pnm.kind != '4') {
    int maxValue = 0;
    in >> maxValue;
    EXPECT_EQ(maxValue, 255);
  }
  // Exactly one byte is consumed, because a raw sample may itself be a white-space byte; skipping
  // all white space here would swallow leading pixels.
  in.get();  // the one white-space byte before the pixels
  pnm.pixels.assign(std::istreambuf_iterator<char>(in), {});
  return pnm;
}

// The record's pixels in raw PNM order (red, green, blue for 24 bits).
std::string RawPixels(const ImageRecord& image) {
  std::string out(reinterpret_cast<const char*>(image.pixels()), image.dataSize());
  // The record keeps colour as blue, green, red and PNM as red, green, blue, so the first and
  // third byte of each triple are exchanged. Record bytes 3 2 1 become 1 2 3.
  if (image.bitsPerPixel() == 24) {
    for (size_t i = 0; i + 2 < out.size(); i += 3) std::swap(out[i], out[i + 2]);
  }
  return out;
}

// The record each kind of file gives: kind is the raw magic digit.
void ExpectRecordKind(const ImageRecord& image, char kind) {
  // A bitmap must come back as a packed 1-bit palette whose entry 0 is white and entry 1 black,
  // matching PBM, where 1 means black. The `ASSERT` returns from this function only, so checks
  // after the call still run.
  switch (kind) {
    case '4':
      EXPECT_EQ(image.bitsPerPixel(), 1);
      EXPECT_FALSE(image.isGrey());
      EXPECT_NE(image.layout() & PackedFlag, 0);
      ASSERT_TRUE(image.hasPalette());
      EXPECT_EQ(PaletteBytes(image), (test::Bytes{255, 255, 255, 0, 0, 0}));
      break;
    case '5':
      EXPECT_EQ(image.bitsPerPixel(), 8);
      EXPECT_TRUE(image.isGrey());
      EXPECT_FALSE(image.hasPalette());
      break;
    case '6':
      EXPECT_EQ(image.bitsPerPixel(), 24);
      EXPECT_FALSE(image.isGrey());
      EXPECT_FALSE(image.hasPalette());
      break;
    default:
      ADD_FAILURE() << "unexpected kind " << kind;
  }
}

// Compares form, layout and pixels in PNM order as well as the palette, so two records that show
// the same picture in different forms still differ here.
void ExpectSameImage(const ImageRecord& a, const ImageRecord& b) {
  EXPECT_EQ(a.width(), b.width());
  EXPECT_EQ(a.height(), b.height());
  EXPECT_EQ(a.format(), b.format());
  EXPECT_EQ(a.layout(), b.layout());
  EXPECT_EQ(RawPixels(a), RawPixels(b));
  EXPECT_EQ(PaletteBytes(a), PaletteBytes(b));
}

// Wraps `ReadPnm` over a path; the tests call it with a temporary directory and the bytes to read.
const test::BytesReader ReadBytes{[](const std::string& path) { return ReadPnm(path); }};

// A plain PBM of the same image as a raw one, one value per pixel separated by
// spaces, one row per line.
std::string PlainFromRawPbm(const RawPnm& pbm) {
  // Rows are packed most significant bit first in (width + 7) / 8 bytes, so pixel x is bit 7 - x %
  // 8 of byte x / 8. For width 10 a row takes 2 bytes, and the 6 padding bits are never read.
  std::string out = "P1\n" + std::to_string(pbm.width) + " " + std::to_string(pbm.height) + "\n";
  const size_t rowBytes = (static_cast<size_t>(pbm.width) + 7) / 8;
  for (int y = 0; y < pbm.height; ++y) {
    for (int x = 0; x < pbm.width; ++x) {
      const auto byte = static_cast<uint8_t>(pbm.pixels[y * rowBytes + x / 8]);
      out += (byte >> (7 - x % 8)) & 1 ? "1 " : "0 ";
    }
    out += "\n";
  }
  return out;
}

// --- Reading real files ----------------------------------------------------

std::vector<std::string> PnmFilesToCheck() {
  std::vector<std::string> files = {DataPath("horse.pbm"), DataPath("camera64.pgm"),
                                    DataPath("camera64_plain.pgm"), DataPath("chelsea48.ppm"),
                                    DataPath("chelsea48_plain.ppm")};
  // The corpus directories are searched only when `CorpusPath` gives a non-empty base; only names
  // longer than four characters ending in .pbm, .pgm or .ppm are added.
  for (const std::string dir : {"photo", "formats"}) {
    const std::string base = CorpusPath(dir);
    if (base.empty()) continue;
    for (const auto& name : test::ListDir(base)) {
      const std::string ext = name.size() > 4 ? name.substr(name.size() - 4) : "";
      if (ext == ".pbm" || ext == ".pgm" || ext == ".ppm") files.push_back(base + "/" + name);
    }
  }
  return files;
}

TEST(PnmReader, PixelsMatchNetpbm) {
  if (!HaveTool("pamtopnm")) GTEST_SKIP() << "netpbm not installed";
  for (const auto& path : PnmFilesToCheck()) {
    SCOPED_TRACE(path);
    auto image = ReadPnm(path);
    ASSERT_NE(image, nullptr);
    // `pamtopnm` emits the raw form even for plain input, so plain and raw files alike are checked
    // against raw pixels.
    const RawPnm ref = ParseRawPnm(ToolOutput({"pamtopnm", path}));
    ExpectRecordKind(*image, ref.kind);
    EXPECT_EQ(image->width(), ref.width);
    EXPECT_EQ(image->height(), ref.height);
    // Compared with `==` inside `EXPECT_TRUE` so that a mismatch does not print both whole pixel
    // strings.
    EXPECT_TRUE(RawPixels(*image) == ref.pixels);
  }
}

// Needs no outside tool: the raw forms in tests/data were written by netpbm
// from the plain ones; the plain PBM is built here from the raw one.
TEST(PnmReader, PlainAndRawFormsGiveTheSameRecord) {
  TempDir dir;
  const std::string plainPbm = dir / "horse_plain.pbm";
  WriteFileBytes(plainPbm, PlainFromRawPbm(ParseRawPnm(ReadFileBytes(DataPath("horse.pbm")))));
  const struct {
    std::string plain, raw;
    char kind;
  } cases[] = {
      {plainPbm, DataPath("horse.pbm"), '4'},
      {DataPath("camera64_plain.pgm"), DataPath("camera64.pgm"), '5'},
      {DataPath("chelsea48_plain.ppm"), DataPath("chelsea48.ppm"), '6'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    auto plain = ReadPnm(c.plain);
    auto raw = ReadPnm(c.raw);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(raw, nullptr);
    ExpectRecordKind(*raw, c.kind);
    ExpectSameImage(*plain, *raw);
  }
}

// --- Reader rules ----------------------------------------------------------

TEST(PnmReader, HeaderAndValueRules) {
  // 65535 bytes fill one row at width 65535; the 65536 case gets one byte more, so its refusal
  // comes from the width alone, not from short data.
  const std::string wide(65535, 'x');
  // Notable cases: 4294967298 is 2^32 + 2, which a reader that cut it to 32 bits would take as
  // width 2 with "ab" as a full row. Bytes after the last pixel are accepted and ignored.
  const struct {
    const char* name;
    std::string bytes;
    bool accepted;
  } cases[] = {
      {"maximum value 65535", "P5\n2 1\n65535\nabcd", false},
      {"maximum value 254", "P5\n2 1\n254\nab", false},
      {"comment after the magic", "P5\n# by hand\n2 1\n255\nab", true},
      {"comment before the maximum", "P5\n2 1\n# by hand\n255\nab", true},
      {"comment right after the magic", "P5# by hand\n2 1\n255\nab", true},
      {"comment between width and height", "P5 2# by hand\n1 255\nab", true},
      {"comment as the byte after the maximum", "P5\n2 1\n255# by hand\nab", true},
      {"comment ended by a carriage return", "P5\r# by hand\r2 1 255\rab", true},
      {"comments on successive lines", "P5\n#1\n#2\n\n2 1\n#3\n255\nab", true},
      {"file ending inside a comment", "P5\n2 1\n# by hand", false},
      {"comment between plain values", "P2\n2 1\n255\n1 # by hand\n2\n", true},
      {"no white space after the height", "P5\n2 1;255\nab", false},
      {"no white space after the maximum", "P5\n2 1\n255;ab", false},
      {"every white-space character", "P5\t2\r1\v255\fab", true},
      {"magic P7", "P7\n2 1\n255\nab", false},
      {"magic p5", "p5\n2 1\n255\nab", false},
      {"magic longer than two characters", "P55 2 1\n255\nab", false},
      {"missing height", "P5\n2", false},
      {"empty file", "", false},
      {"width 0", "P5\n0 1\n255\nab", false},
      {"negative height", "P5\n2 -1\n255\nab", false},
      {"width 65535", "P5\n65535 1\n255\n" + wide, true},
      {"width 65536", "P5\n65536 1\n255\n" + wide + "x", false},
      {"width that wraps to 2 in 32 bits", "P5\n4294967298 1\n255\nab", false},
      {"overlong width", "P5\n99999999999999999999999 1\n255\nab", false},
      {"P1 values separated", "P1\n4 1\n0 1 0 1\n", true},
      {"P1 values run together", "P1\n4 1\n0101\n", true},
      {"P1 rows run together", "P1\n3 2\n010101", true},
      {"P1 digits with a comment", "P1\n4 1\n01# by hand\n01", true},
      {"P1 digit 2 in a run", "P1\n4 1\n0120\n", false},
      {"P1 signed value", "P1\n2 1\n+1 0\n", false},
      {"P1 one digit short", "P1\n4 1\n010", false},
      {"P1 value 2", "P1\n2 1\n0 2\n", false},
      {"P2 value 256", "P2\n2 1\n255\n0 256\n", false},
      {"P2 value -1", "P2\n2 1\n255\n0 -1\n", false},
      {"P2 letter", "P2\n2 1\n255\n0 x\n", false},
      {"P3 value missing", "P3\n1 1\n255\n1 2\n", false},
      {"P4 short", "P4\n10 2\nabc", false},
      {"P5 short", "P5\n2 2\n255\nabc", false},
      {"P5 exact", "P5\n2 2\n255\nabcd", true},
      {"P5 data after the pixels", "P5\n2 2\n255\nabcdefg", true},
      {"P6 short", "P6\n1 1\n255\nab", false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    EXPECT_EQ(ReadBytes(dir, c.bytes) != nullptr, c.accepted) << c.name;
  }
  // A file that does not exist gives null rather than an error of another kind.
  EXPECT_EQ(ReadPnm(dir / "missing.pnm"), nullptr);
}

// A header comment in every place white space may stand leaves the image as
// it is; a '#' after the one white-space byte is a pixel.
TEST(PnmReader, CommentsInEveryHeaderPosition) {
  const std::string raw = ReadFileBytes(DataPath("chelsea48.ppm"));
  const std::string plain = ReadFileBytes(DataPath("chelsea48_plain.ppm"));
  // The last 48 * 32 * 3 bytes of the raw file are its pixels, whatever the header before them.
  const std::string rawPixels = raw.substr(raw.size() - 48 * 32 * 3);
  auto original = ReadPnm(DataPath("chelsea48.ppm"));
  ASSERT_NE(original, nullptr);
  const std::string headers[] = {
      "P6\n# Created by hand\n48 32\n255\n",
      "P6# Created by hand\n48 32\n255\n",
      "P6\n48# width\n32\n255\n",
      "P6\n48 # width\n32\n255\n",
      "P6\n48 32# height\n255\n",
      "P6\n48 32\n# maximum next\n255\n",
      "P6\n48 32\n255# ends the header\n",
      "P6\n#a\n48\n#b\n32\n#c\n255#d\n",
      "P6\r\n# DOS line\r\n48 32\r\n255\n",
  };
  TempDir dir;
  for (const std::string& header : headers) {
    SCOPED_TRACE(header);
    auto image = ReadBytes(dir, header + rawPixels);
    ASSERT_NE(image, nullptr);
    ExpectSameImage(*image, *original);
  }
  // The plain form with a comment before every value of its first row.
  std::string commented = plain;
  // The offset just past the maximum value and the one byte that follows it, where the sample
  // values begin.
  const size_t pixelsAt = commented.find("255") + 4;
  std::string values = commented.substr(pixelsAt), spaced;
  // Puts "# sample\n" before each of the first 48 * 3 values, one row of 48 pixels with three
  // samples each. A value starts at a non-space byte that begins the text or follows a space.
  for (size_t i = 0, n = 0; i < values.size(); ++i) {
    if (n < 48 * 3 && (i == 0 || IsSpaceForTest(values[i - 1])) && !IsSpaceForTest(values[i])) {
      spaced += "# sample\n";
      ++n;
    }
    spaced += values[i];
  }
  auto image = ReadBytes(dir, commented.substr(0, pixelsAt) + spaced);
  ASSERT_NE(image, nullptr);
  ExpectSameImage(*image, *original);

  // Only one white-space byte follows the maximum, so the '#' after it is the first pixel, not the
  // start of a comment.
  auto hashPixel = ReadBytes(dir, "P5\n2 1\n255 #a");
  ASSERT_NE(hashPixel, nullptr);
  EXPECT_EQ(RawPixels(*hashPixel), "#a");
}

// netpbm's plain PBM: rows of digits without separators, 70 to a line.
TEST(PnmReader, NetpbmPlainBitmapWithoutSeparators) {
  const std::string path = DataPath("horse61_plain.pbm");
  // Makes sure the file really has its digits run together, so the test cannot pass on a separated
  // file.
  ASSERT_EQ(ReadFileBytes(path).find("0 1"), std::string::npos);
  auto image = ReadPnm(path);
  ASSERT_NE(image, nullptr);
  ExpectRecordKind(*image, '4');
  // The same crop as a PAM (0 = black there, 1 = black here).
  std::string refusal;
  // The PAM gives a record of another form, so both are compared as RGB, which absorbs the
  // opposite meaning of the bit values.
  auto pam = ReadPnm(DataPath("horse61_bw.pam"), refusal);
  ASSERT_NE(pam, nullptr);
  EXPECT_EQ(test::RecordToRgb(*image), test::RecordToRgb(*pam));
  if (HaveTool("pamtopnm")) {
    const RawPnm ref = ParseRawPnm(ToolOutput({"pamtopnm", path}));
    EXPECT_EQ(ref.kind, '4');
    EXPECT_TRUE(RawPixels(*image) == ref.pixels);
  }
}

// Well-formed files with samples the record cannot take are refused with a
// reason; damaged ones without.
TEST(PnmReader, OtherMaximumValuesAreRefusedWithAReason) {
  const struct {
    std::string bytes;
    std::string refusal;
  } cases[] = {
      {"P5\n2 1\n65535\nabcd", "16-bit samples (maximum value 65535) are not supported"},
      {"P6\n1 1\n256\nabcdef", "16-bit samples (maximum value 256) are not supported"},
      {"P2\n2 1\n15\n0 15\n", "maximum value 15 is not supported (only 255)"},
      {"P3\n1 1\n1\n0 1 0\n", "maximum value 1 is not supported (only 255)"},
      {"P5\n2 1\n0\nab", ""},
      {"P5\n2 1\n65536\nabcd", ""},
      {"P5\n2 1\n255\na", ""},
      {"P5\n2 1\n65535;abcd", ""},
  };
  TempDir dir;
  for (const auto& c : cases) {
    WriteFileBytes(dir / "in.pnm", c.bytes);
    // Starts with text in `refusal` so the test also checks that the reader overwrites it,
    // clearing it for damaged files.
    std::string refusal = "left over";
    EXPECT_EQ(ReadPnm(dir / "in.pnm", refusal), nullptr) << c.bytes;
    EXPECT_EQ(refusal, c.refusal) << c.bytes;
  }
}

TEST(PnmReader, PlainBitmapOfWidth10PacksTwoBytesPerRow) {
  TempDir dir;
  // Row one, 1000000111, packs as 0x81 then 0xC0 with six zero padding bits; row two, 0000000001,
  // packs as 0x00 then 0x40.
  auto plain = ReadBytes(dir, "P1\n10 2\n1 0 0 0 0 0 0 1 1 1\n0 0 0 0 0 0 0 0 0 1\n");
  auto raw = ReadBytes(dir, std::string("P4\n10 2\n\x81\xC0\x00\x40", 12));
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(plain->rowBytes(), 2u);
  EXPECT_EQ(RawPixels(*plain), std::string("\x81\xC0\x00\x40", 4));
  ExpectRecordKind(*plain, '4');
  ExpectSameImage(*plain, *raw);
}

TEST(PnmReader, ColourPixelsAreStoredBlueGreenRed) {
  TempDir dir;
  // Plain and raw files holding pixels (1,2,3) and (4,5,6) must both be stored as 3 2 1 6 5 4.
  for (const std::string bytes : {"P3\n2 1\n255\n1 2 3 4 5 6\n", "P6\n2 1\n255\n\1\2\3\4\5\6"}) {
    auto image = ReadBytes(dir, bytes);
    ASSERT_NE(image, nullptr) << bytes;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image->pixels()), 6),
              "\3\2\1\6\5\4")
        << bytes;
  }
}

// --- Writing ---------------------------------------------------------------

// Reading a netpbm raw file and writing it again gives the same bytes; a
// plain file comes back as its raw form.
TEST(PnmWriter, RewritesNetpbmFilesByteForByte) {
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"horse.pbm", "horse.pbm"},
      {"camera64.pgm", "camera64.pgm"},
      {"chelsea48.ppm", "chelsea48.ppm"},
      {"camera64_plain.pgm", "camera64.pgm"},
      {"chelsea48_plain.ppm", "chelsea48.ppm"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto image = ReadPnm(DataPath(c.input));
    ASSERT_NE(image, nullptr);
    // A bitmap is written only as a grey 1-bit record.
    if (image->bitsPerPixel() == 1) image->setFormat(1 | GreyFlag);
    const std::string out = dir / "out.pnm";
    std::remove((out).c_str());  // writers never replace a file
    ASSERT_TRUE(WritePnm(*image, out, true));
    // Plain inputs are compared with the raw files, since the writer produces the raw form.
    EXPECT_TRUE(ReadFileBytes(out) == ReadFileBytes(DataPath(c.expected)));
  }
}

// Fills every data byte with random values, then clears the padding bits of 1-bit rows so that
// byte comparisons see only pixel bits. The mask is the low byte of 0xFF00 >> (width % 8); width
// 10 gives 0xC0, keeping two bits, and width 17 gives 0x80.
std::unique_ptr<ImageRecord> RandomRecord(int width, int height, int bits, uint8_t flags,
                                          std::mt19937& rng) {
  auto image = AllocImage(width, height, bits, false, true);
  image->setFormat(static_cast<uint8_t>(image->format() | flags));
  for (uint32_t i = 0; i < image->dataSize(); ++i) image->pixels()[i] = static_cast<uint8_t>(rng());
  if (bits == 1 && width % 8) {
    const auto mask = static_cast<uint8_t>(0xFF00 >> (width % 8));
    for (uint32_t y = 0; y < image->height(); ++y) image->row(y)[image->rowBytes() - 1] &= mask;
  }
  return image;
}

TEST(PnmWriter, WrittenFilesReadBackWithTheSamePixels) {
  std::mt19937 rng(7);
  const bool netpbm = HaveTool("pamtopnm");
  const struct {
    int width, height, bits;
    char kind;
  } cases[] = {{10, 3, 1, '4'}, {17, 5, 1, '4'}, {13, 5, 8, '5'}, {13, 5, 24, '6'}};
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bits);
    // Records of 1 and 8 bits carry `GreyFlag`, the only form of those depths the writer accepts.
    auto image = RandomRecord(c.width, c.height, c.bits, c.bits == 24 ? 0 : GreyFlag, rng);
    const std::string out = dir / "out.pnm";
    std::remove((out).c_str());  // writers never replace a file
    ASSERT_TRUE(WritePnm(*image, out, false));
    auto back = ReadPnm(out);
    ASSERT_NE(back, nullptr);
    ExpectRecordKind(*back, c.kind);
    EXPECT_EQ(RawPixels(*back), RawPixels(*image));
    if (netpbm) {
      const RawPnm ref = ParseRawPnm(ToolOutput({"pamtopnm", out}));
      EXPECT_EQ(ref.kind, c.kind);
      EXPECT_EQ(ref.width, c.width);
      EXPECT_EQ(ref.height, c.height);
      EXPECT_TRUE(ref.pixels == RawPixels(*image));
    }
  }
}

TEST(PnmWriter, RefusesRecordsWithoutPnmForm) {
  std::mt19937 rng(1);
  const struct {
    const char* name;
    int bits;
    bool palette;
    bool packed;
    uint8_t flags;
  } cases[] = {
      {"8-bit without GreyFlag", 8, false, true, 0},
      {"8-bit palette", 8, true, true, 0},
      {"1-bit palette (a read PBM)", 1, true, true, 0},
      {"1-bit grey unpacked", 1, false, false, GreyFlag},
      {"2-bit grey", 2, false, true, GreyFlag},
      {"4-bit grey", 4, false, true, GreyFlag},
      {"16-bit", 16, false, true, 0},
      {"32-bit", 32, false, true, 0},
  };
  TempDir dir;
  for (const auto& c : cases) {
    auto image = AllocImage(9, 2, c.bits, c.palette, c.packed);
    image->setFormat(static_cast<uint8_t>(image->format() | c.flags));
    const std::string out = dir / "out.pnm";
    EXPECT_FALSE(WritePnm(*image, out, true)) << c.name;
    // A refused record must leave no file behind, not even an empty one.
    EXPECT_FALSE(test::PathExists(out)) << c.name;
  }
  auto grey = RandomRecord(9, 2, 8, GreyFlag, rng);
  // Covers a failure to create the file; writes to /dev/full fail for lack of space, which covers
  // a failure after a successful open.
  EXPECT_FALSE(WritePnm(*grey, dir / "no-such-dir/out.pnm", true));
  if (test::PathExists("/dev/full")) {
    EXPECT_FALSE(WritePnm(*grey, "/dev/full", true));
  }
}

// --- Damaged input ---------------------------------------------------------

// Small files of every kind, 11 x 3 pixels.
std::vector<std::pair<char, std::string>> SmallFiles() {
  std::mt19937 rng(3);
  std::vector<std::pair<char, std::string>> files;
  // Builds one 11 x 3 file for each magic P1 to P6. Plain kinds write decimal values, each
  // followed by a space; bitmap values are 0 or 1 and grey or colour ones 0 to 255.
  for (char kind = '1'; kind <= '6'; ++kind) {
    const bool bitmap = kind == '1' || kind == '4';
    const int samples = kind == '3' || kind == '6' ? 3 : 1;
    std::string s = std::string("P") + kind + "\n11 3\n" + (bitmap ? "" : "255\n");
    if (kind == '4') {
      // Six bytes are 2 per row over 3 rows. Masking with 0xE0 keeps the top three bits, the
      // pixels 8 to 10 of the second byte, so the padding stays zero.
      for (int i = 0; i < 6; ++i) s += static_cast<char>(rng() & 0xE0);
    } else {
      for (int i = 0; i < 33 * samples; ++i) {
        const unsigned v = bitmap ? rng() & 1 : rng() & 0xFF;
        s += kind > '3' ? std::string(1, static_cast<char>(v)) : std::to_string(v) + " ";
      }
    }
    files.emplace_back(kind, s);
  }
  return files;
}

TEST(PnmReader, TruncatedFilesAreRefusedOrKeepTheirSize) {
  TempDir dir;
  for (const auto& [kind, bytes] : SmallFiles()) {
    ASSERT_NE(ReadBytes(dir, bytes), nullptr) << kind;
    // Tries every proper prefix. Raw kinds must refuse each one, whether the cut falls in the
    // header or the data.
    for (size_t n = 0; n < bytes.size(); ++n) {
      auto image = ReadBytes(dir, bytes.substr(0, n));
      if (kind >= '4') {
        EXPECT_EQ(image, nullptr) << "P" << kind << " cut to " << n;
      } else if (image) {
        // Only the last value or the final separator can be cut off.
        EXPECT_EQ(image->width(), 11);
        EXPECT_EQ(image->height(), 3);
      }
    }
  }
}

TEST(PnmReader, BitFlippedFilesGiveConsistentRecordsOrNull) {
  std::mt19937 rng(11);
  TempDir dir;
  for (const auto& [kind, bytes] : SmallFiles()) {
    // Runs 400 trials of one to three flipped bits each. An accepted record must have its data
    // equal to height times row bytes, and no more data bytes than the damaged file holds.
    for (int trial = 0; trial < 400; ++trial) {
      std::string damaged = bytes;
      const int flips = 1 + static_cast<int>(rng() % 3);
      for (int i = 0; i < flips; ++i) {
        damaged[rng() % damaged.size()] ^= static_cast<char>(1 << (rng() % 8));
      }
      auto image = ReadBytes(dir, damaged);
      if (!image) continue;
      EXPECT_EQ(image->dataSize(), uint64_t{image->height()} * image->rowBytes());
      EXPECT_LE(image->dataSize(), damaged.size());
    }
  }
}

}  // namespace
}  // namespace kwz
