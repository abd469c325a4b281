/*
 * Writes raw pixel files into a temporary directory and checks that ReadRaw follows the geometry
 * in RawSettings: row size, pixel format, alignment padding, and skipping of the header and
 * trailer. In archive mode the reader also attaches a block that keeps the file name, time,
 * attributes, header, trailer and any padding that is not all zero. ParseRawArchiveInfo reads that
 * block back. Files whose declared geometry needs more bytes than they hold are refused.
 */
#include <gtest/gtest.h>

#include "image/raw.h"
#include "image/raw_archive_info.h"
#include "platform/byte_order.h"
#include "test_util.h"

namespace kwz {
namespace {

using test::Bytes;
using test::PixelBytes;

RawSettings Geometry(int x, int y, int bytesPerPixel, int header, int alignment, bool archive) {
  RawSettings s;
  s.RawMode = 1;
  s.XSize = x;
  s.YSize = y;
  s.BytesPerPixel = bytesPerPixel;
  s.HeaderSize = header;
  s.Alignment = alignment;
  s.ArchiveMode = archive ? 1 : 0;
  return s;
}

// A raw file: header bytes 'h', rows of values 1, 2, 3, ..., each row's pad
// bytes given by padByte(row), then the trailer bytes 't'.
std::string RawFile(const RawSettings& s, int trailer, uint8_t (*padByte)(int row)) {
  const int rowBytes = s.XSize * s.BytesPerPixel;
  // Rows round up to a multiple of Alignment: 9 bytes at alignment 4 give stride 12 and three pad
  // bytes.
  const int stride = (rowBytes + s.Alignment - 1) / s.Alignment * s.Alignment;
  std::string out(static_cast<size_t>(s.HeaderSize), 'h');
  int v = 0;
  for (int y = 0; y < s.YSize; ++y) {
    // The counter wraps through the char cast, the same way Counting wraps through uint8_t, so
    // large images still compare equal.
    for (int i = 0; i < rowBytes; ++i) out.push_back(static_cast<char>(++v));
    out.append(static_cast<size_t>(stride - rowBytes), static_cast<char>(padByte(y)));
  }
  out.append(static_cast<size_t>(trailer), 't');
  return out;
}

uint8_t ZeroPad(int) { return 0; }
uint8_t RowPad(int row) { return static_cast<uint8_t>(0xA0 + row); }

struct Read {
  std::unique_ptr<ImageRecord> image;
  std::unique_ptr<AttachedBlock> block;
};

// Always writes the file as pic.raw, the name the archive tests expect back, and returns the image
// along with any block ReadRaw attached.
Read ReadFile(const std::string& bytes, const RawSettings& s, const DirEntry& entry = {}) {
  test::TempDir dir;
  test::WriteFileBytes(dir / "pic.raw", bytes);
  Read r;
  r.image = ReadRaw(dir / "pic.raw", s, entry, &r.block);
  return r;
}

Bytes Counting(size_t n) {
  Bytes b(n);
  // The values RawFile writes into the rows, so a match shows that the header, pads and trailer
  // were all skipped.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i + 1);
  return b;
}

TEST(RawReader, GeometryFromTheSettings) {
  struct Case {
    int x, y, bytesPerPixel, header, alignment, trailer;
    uint32_t rowBytes;
    uint8_t format;
  };
  // One byte per pixel reads as 8-bit grey, and two, three and four bytes as formats 16, 24 and
  // 32; rowBytes is width times bytes per pixel, without the alignment pad.
  const Case cases[] = {
      {512, 512, 1, 0, 1, 0, 512, 8 | GreyFlag},
      {3, 4, 3, 0, 4, 0, 9, 24},    // stride 12, pad 3
      {5, 2, 2, 7, 8, 5, 10, 16},   // stride 16, pad 6
      {7, 3, 4, 1, 1, 3, 28, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "x" << c.y << "x" << c.bytesPerPixel << " L"
                                    << c.alignment);
    const RawSettings s = Geometry(c.x, c.y, c.bytesPerPixel, c.header, c.alignment, false);
    const Read r = ReadFile(RawFile(s, c.trailer, RowPad), s);
    ASSERT_NE(r.image, nullptr);
    // Outside archive mode no block is attached.
    EXPECT_EQ(r.block, nullptr);
    EXPECT_EQ(r.image->rowBytes(), c.rowBytes);
    EXPECT_EQ(r.image->format(), c.format);
    EXPECT_EQ(PixelBytes(*r.image), Counting(c.rowBytes * static_cast<uint32_t>(c.y)));
  }
}

TEST(RawReader, GeometryLargerThanTheFileIsRefused) {
  const RawSettings s = Geometry(3, 4, 3, 2, 4, false);
  const std::string exact = RawFile(s, 0, ZeroPad);
  ASSERT_NE(ReadFile(exact, s).image, nullptr);
  // One byte short of header plus padded rows is refused, in archive mode as well.
  EXPECT_EQ(ReadFile(exact.substr(0, exact.size() - 1), s).image, nullptr);
  RawSettings archive = s;
  archive.ArchiveMode = 1;
  EXPECT_EQ(ReadFile(exact.substr(0, exact.size() - 1), archive).image, nullptr);
  // 16 GiB declared on a tiny file: refused before anything is allocated.
  EXPECT_EQ(ReadFile(exact, Geometry(65535, 65535, 4, 0, 1, true)).image, nullptr);
  // Widths past the image record's 16 bits.
  EXPECT_EQ(ReadFile(exact, Geometry(65536, 1, 1, 0, 1, false)).image, nullptr);
  // An empty file cannot hold even a 1 by 1 image.
  EXPECT_EQ(ReadFile("", Geometry(1, 1, 1, 0, 1, false)).image, nullptr);
}

TEST(RawReader, ArchiveModeKeepsEverythingButThePixels) {
  const RawSettings s = Geometry(3, 4, 3, 5, 4, true);
  DirEntry entry;
  entry.name = "pic.raw";
  entry.attributes = AttrReadOnly;
  entry.lastWrite = 1617280496;  // 2021-04-01 12:34:56 UTC
  const Read r = ReadFile(RawFile(s, 6, RowPad), s, entry);
  ASSERT_NE(r.image, nullptr);
  ASSERT_NE(r.block, nullptr);
  EXPECT_EQ(r.block->tag, RawArchiveInfoTag);
  const Bytes& p = r.block->payload;
  // 24 + 8 (name) + 5 + 6 + 4 rows * 3 pad bytes = 55, rounded to 56.
  ASSERT_EQ(p.size(), 56u);
  EXPECT_EQ(Load16(&p[0]), 8);
  EXPECT_EQ(Load16(&p[2]), 4);
  // Offset 4 holds the write time as hours times 2048, plus minutes times 32, plus half the
  // seconds; offset 6 holds years since 1980 times 512, plus month times 32, plus day.
  EXPECT_EQ(Load16(&p[4]), 12 * 2048 + 34 * 32 + 56 / 2);
  EXPECT_EQ(Load16(&p[6]), (2021 - 1980) * 512 + 4 * 32 + 1);
  EXPECT_EQ(Load32(&p[8]), AttrReadOnly);
  // Header and trailer sizes follow the attributes.
  EXPECT_EQ(Load32(&p[12]), 5u);
  EXPECT_EQ(Load32(&p[16]), 6u);
  EXPECT_EQ(Load32(&p[20]), 0u);
  // After the 24 fixed bytes come the name with its closing zero, the five header bytes, the six
  // trailer bytes, the three pad bytes of each row in order, and one zero byte up to a multiple of
  // four.
  const std::string rest(p.begin() + 24, p.end());
  EXPECT_EQ(rest, std::string("pic.raw\0hhhhhtttttt"
                              "\xA0\xA0\xA0\xA1\xA1\xA1\xA2\xA2\xA2\xA3\xA3\xA3\0",
                              32));
  EXPECT_EQ(PixelBytes(*r.image), Counting(36));
}

TEST(RawReader, ArchiveModeStoresNoPaddingThatIsAllZero) {
  struct Case {
    int alignment;
    uint8_t (*padByte)(int);
    size_t payload;
  };
  const Case cases[] = {
      {4, ZeroPad, 36},  // 24 + 8 (name) + 1 + 2 = 35, rounded up
      {4, RowPad, 44},   // 35 + 2 rows * 3 = 41, rounded up
      {1, RowPad, 36},   // no padding at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    const RawSettings s = Geometry(3, 2, 3, 1, c.alignment, true);
    const Read r = ReadFile(RawFile(s, 2, c.padByte), s);
    ASSERT_NE(r.block, nullptr);
    // The block size rounds up to a multiple of four: 35 becomes 36 and 41 becomes 44.
    EXPECT_EQ(r.block->payload.size(), c.payload);
    RawArchiveInfo info;
    ASSERT_TRUE(ParseRawArchiveInfo(*r.block, *r.image, info));
    EXPECT_EQ(info.fields.name, "pic.raw");
    // A padding pointer is present only for the nonzero RowPad with alignment above 1.
    EXPECT_EQ(info.padding != nullptr, c.padByte == RowPad && c.alignment > 1);
  }
}

TEST(RawReader, CorpusFileInArchiveMode) {
  const std::string path = test::CorpusPath("formats/camera511_h16_pad1_t7.raw");
  if (path.empty()) GTEST_SKIP() << "no shared corpus";
  std::unique_ptr<AttachedBlock> block;
  // Rows of 511 bytes at alignment 512 carry one pad byte each, after a 16-byte header and before
  // a 7-byte trailer.
  auto image = ReadRaw(path, Geometry(511, 511, 1, 16, 512, true), DirEntry{}, &block);
  ASSERT_NE(image, nullptr);
  ASSERT_NE(block, nullptr);
  RawArchiveInfo info;
  ASSERT_TRUE(ParseRawArchiveInfo(*block, *image, info));
  EXPECT_EQ(info.fields.name, "camera511_h16_pad1_t7.raw");
  EXPECT_EQ(info.fields.headerSize, 16u);
  EXPECT_EQ(info.fields.trailerSize, 7u);
  EXPECT_EQ(info.pad, 1u);
  const std::string file = test::ReadFileBytes(path);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.header), 16), file.substr(0, 16));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.trailer), 7), file.substr(file.size() - 7));
  // Row 1 starts one 512-byte stride past the 16-byte header.
  EXPECT_EQ(image->row(1)[0], static_cast<uint8_t>(file[16 + 512]));
}

}  // namespace
}  // namespace kwz
