// Damaged inputs end the run with a clean message and status, never a crash.
#include <gtest/gtest.h>

#include <set>

#include "cli/cli_support.h"
#include "image/bmp.h"
#include "image/image_record.h"

namespace kwz::test {
namespace {

// A small palette bitmap written by our own writer.
void MakeBitmap(const std::string& path, int width, int height, int bits, bool pack) {
  auto image = AllocImage(width, height, bits, true, true);
  for (uint32_t i = 0; i < image->dataSize(); ++i) image->pixels()[i] = static_cast<uint8_t>(i / 5);
  for (size_t i = 0; i < image->paletteBytes(); ++i) image->palette()[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(WriteBmp(*image, path, pack));
}

// Runs the program on every truncation of the file at the given lengths and
// checks that each run ends with one of the allowed statuses and its message.
void CheckTruncations(const KwzSandbox& box, const std::string& whole, const std::string& name,
                      const std::set<int>& allowed, const std::vector<size_t>& lengths) {
  for (size_t len : lengths) {
    SCOPED_TRACE(testing::Message() << name << " cut to " << len);
    WriteFileBytes(box / name, whole.substr(0, len));
    const RunResult r = box.Run({"-Oout", name});
    ASSERT_TRUE(allowed.count(r.status)) << r.status << " " << r.out;
    if (r.status == 3) {
      EXPECT_NE(r.out.find(name + ": bad file!\n"), std::string::npos) << r.out;
    }
    if (r.status == 4) {
      EXPECT_NE(r.out.find("Read error!\n"), std::string::npos) << r.out;
    }
    std::remove((box / "out.kwz").c_str());
    for (const std::string& f : ListDir(box.dir())) {
      if (f.rfind("out", 0) == 0) std::remove((box / f).c_str());
    }
  }
}

std::vector<size_t> AllLengths(size_t size) {
  std::vector<size_t> lengths;
  for (size_t len = 1; len < size; ++len) lengths.push_back(len);
  return lengths;
}

TEST(CliDamagedInputTest, EveryTruncatedArchiveIsRefusedCleanly) {
  KwzSandbox box;
  MakeBitmap(box / "a.bmp", 7, 5, 4, false);
  ASSERT_EQ(box.Run({"-N", "a.bmp", "a.bmp"}).status, 0);
  const std::string whole = ReadFileBytes(box / "a.kwz");
  ASSERT_EQ(whole.size(), 2 * (4 + 16 + 20 + 48u + 16));  // each with its checksum record
  CheckTruncations(box, whole, "t.kwz", {0, 3}, AllLengths(whole.size()));
}

TEST(CliDamagedInputTest, EveryTruncatedOrFlippedCodedArchiveIsRefusedCleanly) {
  KwzSandbox box;
  std::string pgm = "P5\n64 16\n255\n";
  for (int i = 0; i < 64 * 16; ++i) pgm += static_cast<char>((i % 64) * 2 + (i / 64 == 5));
  WriteFileBytes(box / "a.pgm", pgm);
  ASSERT_EQ(box.Run({"a.pgm"}).status, 0);
  const std::string whole = ReadFileBytes(box / "a.kwz");
  ASSERT_EQ(whole[4 + 11] & 0x20, 0x20) << "the record should be coded";
  CheckTruncations(box, whole, "t.kwz", {0, 3}, AllLengths(whole.size()));
  // Single bit flips in the coded payload: a clean restore or "bad file!".
  for (size_t bit = (4 + 16) * 8; bit < whole.size() * 8; bit += 3) {
    std::string flipped = whole;
    flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
    CheckTruncations(box, flipped, "f.kwz", {0, 3}, {flipped.size()});
  }
}

// Slow-coded archives (the whole-image path and the filter path): every
// truncation and every fifth single bit flip of the payload ends cleanly, with
// "bad file!" or, when the range coder's start marker is hit, "Read error!".
TEST(CliDamagedInputTest, EveryTruncatedOrFlippedSlowArchiveIsRefusedCleanly) {
  KwzSandbox box;
  // Bands of four levels with sparse dots: the slow coder beats the fast one
  // on both paths, so -S keeps its own record.
  std::string pgm = "P5\n48 12\n255\n";
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 48; ++x) pgm += static_cast<char>((x / 6 + y / 3) % 4 * 60 + (x * y % 11 == 0));
  }
  WriteFileBytes(box / "a.pgm", pgm);
  for (const char* path : {"-F-", "-F"}) {
    SCOPED_TRACE(path);
    std::remove((box / "a.kwz").c_str());
    ASSERT_EQ(box.Run({"-S", "-A-", path, "a.pgm"}).status, 0);
    const std::string whole = ReadFileBytes(box / "a.kwz");
    ASSERT_EQ(whole[4 + 11] & 0x24, 0x24) << "the record should be slow-coded";
#if defined(KWZ_SANITIZED)
    const size_t step = 41;  // the sanitized program starts slowly: a sample
    std::vector<size_t> lengths;
    for (size_t len = 1; len < whole.size(); len += 7) lengths.push_back(len);
#else
    const size_t step = 5;
    const std::vector<size_t> lengths = AllLengths(whole.size());
#endif
    CheckTruncations(box, whole, "t.kwz", {0, 3, 4}, lengths);
    for (size_t bit = (4 + 16) * 8; bit < whole.size() * 8; bit += step) {
      std::string flipped = whole;
      flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
      CheckTruncations(box, flipped, "f.kwz", {0, 3, 4}, {flipped.size()});
    }
  }
}

TEST(CliDamagedInputTest, EveryTruncatedBitmapIsRefusedCleanly) {
  KwzSandbox box;
  MakeBitmap(box / "plain.bmp", 7, 5, 4, false);
  MakeBitmap(box / "rle4.bmp", 40, 6, 4, true);
  MakeBitmap(box / "rle8.bmp", 60, 6, 8, true);
  for (const char* name : {"plain.bmp", "rle4.bmp", "rle8.bmp"}) {
    const std::string whole = ReadFileBytes(box / name);
    std::vector<size_t> lengths;
    // The palette of an 8-bit bitmap is long; sample it, cut everywhere else.
    for (size_t len = 1; len < whole.size(); ++len) {
      if (len < 40 || len > 54 + 1024 - 8 || len % 29 == 0) lengths.push_back(len);
    }
    CheckTruncations(box, whole, std::string("t_") + name, {0, 3, 4}, lengths);
  }
}

TEST(CliDamagedInputTest, EveryTruncatedPortableMapIsRefusedCleanly) {
  KwzSandbox box;
  const std::string files[] = {
      "P5\n4 3\n255\n" + std::string(12, '\x40'),
      "P6\n2 2\n255\n" + std::string(12, '\x80'),
      "P2\n3 2\n255\n0 1 2\n3 4 255\n",
      "P1\n3 2\n0 1 0\n1 0 1\n",
  };
  for (const std::string& whole : files) {
    CheckTruncations(box, whole, "t.pnm", {0, 3, 4}, AllLengths(whole.size()));
  }
}

TEST(CliDamagedInputTest, ImageTooLargeForMemoryEndsWithOutOfMemory) {
#if defined(KWZ_SANITIZED)
  GTEST_SKIP() << "an address-space limit does not suit the sanitizer runtime";
#endif
  KwzSandbox box;
  WriteFileBytes(box / "big.bmp", BitmapTooLargeForMemory());
  const RunResult r =
      RunProgram({"/bin/sh", "-c", UnderMemoryLimit("big.bmp")}, box.dir(), "", true);
  EXPECT_EQ(r.status, 7);
  EXPECT_NE(r.out.find("Out of memory!\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kwz::test
