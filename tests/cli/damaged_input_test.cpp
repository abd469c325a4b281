// Damaged inputs end the run with a clean message and status, never a crash.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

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

std::vector<size_t> AllLengths(size_t size) { return Steps(1, size, 1); }

// Runs the program on the file with one bit flipped, for every bit given.
void CheckFlips(const KwzSandbox& box, const std::string& whole, const std::set<int>& allowed,
                const std::vector<size_t>& bits) {
  for (size_t bit : bits) {
    std::string flipped = whole;
    flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
    SCOPED_TRACE(testing::Message() << "bit " << bit << " flipped");
    CheckTruncations(box, flipped, "f.kwz", allowed, {flipped.size()});
  }
}

// The sweeps over every cut and flip: a sample in the suite, all of them
// under the label "long".
class CliDamagedInputSweep : public testing::TestWithParam<bool> {
 protected:
  std::vector<size_t> Cases(const std::vector<size_t>& all, size_t count) const {
    return SweepCases(all, count, GetParam());
  }
};

TEST_P(CliDamagedInputSweep, EveryTruncatedArchiveIsRefusedCleanly) {
  KwzSandbox box;
  MakeBitmap(box / "a.bmp", 7, 5, 4, false);
  ASSERT_EQ(box.Run({"-N", "a.bmp", "a.bmp"}).status, 0);
  const std::string whole = ReadFileBytes(box / "a.kwz");
  // Each with its checksum record, then the end record.
  ASSERT_EQ(whole.size(), 2 * (4 + 16 + 20 + 48u + 24) + 24);
  CheckTruncations(box, whole, "t.kwz", {0, 3}, Cases(AllLengths(whole.size()), 120));
}

// A grey map of w x h whose rows repeat a ramp of the given step, one row
// off by one, with a few more bumps where `bumps` says.
std::string RampPgm(int w, int h, int step, bool bumps) {
  std::string pgm = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int i = 0; i < w * h; ++i) {
    pgm += static_cast<char>((i % w) * step + (i / w == 5) + (bumps && i % 7 == 0));
  }
  return pgm;
}

// Bands of four levels with sparse dots, 48 x 12: the slow coder beats the
// fast one on both paths, so -S keeps its own record.
std::string BandsPgm() {
  std::string pgm = "P5\n48 12\n255\n";
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 48; ++x) pgm += static_cast<char>((x / 6 + y / 3) % 4 * 60 + (x * y % 11 == 0));
  }
  return pgm;
}

// Coded archives of both coders (the slow one on the whole-image path and
// the filter path): every truncation and single bit flips of the payload
// end with a clean restore or "bad file!" (with the slow coder, a
// range-coded section whose start marker is hit included). One test per
// row, so that each stays well inside the time limit; a sample in the
// suite, all of them under the label "long".
struct CodedArchive {
  const char* name;
  std::vector<std::string> switches;
  bool slow;
  std::string pgm;
};

void PrintTo(const CodedArchive& c, std::ostream* out) { *out << c.name; }

class CliDamagedCodedArchiveTest : public testing::TestWithParam<std::tuple<CodedArchive, bool>> {};

TEST_P(CliDamagedCodedArchiveTest, EveryTruncatedOrFlippedCopyIsRefusedCleanly) {
  const auto& [c, full] = GetParam();
  KwzSandbox box;
  WriteFileBytes(box / "a.pgm", c.pgm);
  std::vector<std::string> args = c.switches;
  args.push_back("a.pgm");
  ASSERT_EQ(box.Run(args).status, 0);
  const std::string whole = ReadFileBytes(box / "a.kwz");
  ASSERT_EQ(whole[4 + 11] & 0x24, c.slow ? 0x24 : 0x20) << "the record should be coded so";
  // Every third bit flipped; with the slow coder every fifth.
  const size_t step = c.slow ? 5 : 3;
  CheckTruncations(box, whole, "t.kwz", {0, 3},
                   SweepCases(AllLengths(whole.size()), c.slow ? 80 : 100, full));
  CheckFlips(box, whole, {0, 3},
             SweepCases(Steps((4 + 16) * 8, whole.size() * 8, step), c.slow ? 80 : 150, full));
}

const CodedArchive kCodedArchives[] = {
    {"fast", {}, false, RampPgm(64, 16, 2, false)},
    {"slow_whole_image", {"-S", "-A-", "-F-"}, true, BandsPgm()},
    {"slow_filter_path", {"-S", "-A-", "-F"}, true, BandsPgm()},
};

std::string CodedArchiveName(const testing::TestParamInfo<std::tuple<CodedArchive, bool>>& info) {
  return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_all" : "_sample");
}

INSTANTIATE_TEST_SUITE_P(Sampled, CliDamagedCodedArchiveTest,
                         testing::Combine(testing::ValuesIn(kCodedArchives), testing::Values(false)),
                         CodedArchiveName);
INSTANTIATE_TEST_SUITE_P(Long, CliDamagedCodedArchiveTest,
                         testing::Combine(testing::ValuesIn(kCodedArchives), testing::Values(true)),
                         CodedArchiveName);

TEST_P(CliDamagedInputSweep, EveryTruncatedBitmapIsRefusedCleanly) {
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
    CheckTruncations(box, whole, std::string("t_") + name, {0, 3, 4}, Cases(lengths, 80));
  }
}

TEST_P(CliDamagedInputSweep, EveryTruncatedPortableMapIsRefusedCleanly) {
  KwzSandbox box;
  const std::string files[] = {
      "P5\n4 3\n255\n" + std::string(12, '\x40'),
      "P6\n2 2\n255\n" + std::string(12, '\x80'),
      "P2\n3 2\n255\n0 1 2\n3 4 255\n",
      "P1\n3 2\n0 1 0\n1 0 1\n",
  };
  for (const std::string& whole : files) {
    CheckTruncations(box, whole, "t.pnm", {0, 3, 4}, Cases(AllLengths(whole.size()), 40));
  }
}

INSTANTIATE_TEST_SUITE_P(Sampled, CliDamagedInputSweep, testing::Values(false),
                         [](const auto&) { return "sample"; });
INSTANTIATE_TEST_SUITE_P(Long, CliDamagedInputSweep, testing::Values(true),
                         [](const auto&) { return "all"; });

TEST(CliDamagedInputTest, ImageTooLargeForMemoryEndsWithOutOfMemory) {
#if defined(KWZ_SANITIZED)
  GTEST_SKIP() << "an address-space limit does not suit the sanitizer runtime";
#endif
  KwzSandbox box;
  WriteFileBytes(box / "big.bmp", BitmapTooLargeForMemory());
  // Past the pixel limit, which refuses such a file at once by default.
  WriteFileBytes(box.iniPath(), IniAllowingLargeImages());
  const RunResult r =
      RunProgram({"/bin/sh", "-c", UnderMemoryLimit("big.bmp")}, box.dir(), "", true);
  EXPECT_EQ(r.status, 7);
  EXPECT_NE(r.out.find("Out of memory!\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kwz::test
