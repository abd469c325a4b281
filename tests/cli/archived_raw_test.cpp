// Raw files compressed in archive mode come back byte for byte, with their
// time and attributes; the overwrite prompt is driven through stdin.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "cli/cli_support.h"
#include "image/raw_archive_info.h"
#include "platform/byte_order.h"
#include "container/archive_file.h"

namespace kwz::test {
namespace {

constexpr time_t kFileTime = 1614834367;  // 2021-03-04 05:06:07 UTC

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The switch repeats x, y, bytes, header and alignment, but has no letter for the trailer. The
// trailer is the bytes after the rows, and the byte-for-byte check proves they are kept.
struct RawCase {
  const char* rawSwitch;
  int x, y, bytesPerPixel, header, alignment, trailer;
  bool zeroPadding;
};

// A raw file of random bytes with the given layout; its padding bytes are
// zero or random.
std::string MakeRaw(const RawCase& c, uint32_t seed) {
  // A fixed seed per case makes each file repeatable; each draw gives one byte.
  std::mt19937 rng(seed);
  auto randomBytes = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(rng()));
    return s;
  };
  const int rowBytes = c.x * c.bytesPerPixel;
  // Row bytes round up to the alignment: 37 bytes at L8 become 40, so pad 3; 20 bytes at L64
  // become 64, so pad 44; alignment 1 gives no pad.
  const int pad = (rowBytes + c.alignment - 1) / c.alignment * c.alignment - rowBytes;
  std::string out = randomBytes(c.header);
  for (int y = 0; y < c.y; ++y) {
    out += randomBytes(rowBytes);
    out += c.zeroPadding ? std::string(static_cast<size_t>(pad), '\0') : randomBytes(pad);
  }
  return out + randomBytes(c.trailer);
}

void SetTimeAndMode(const std::string& path, time_t t, mode_t mode) {
  // Access and modification times are both set to t, so the restored time can be compared to it.
  timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

struct Stat {
  time_t mtime;
  mode_t mode;
};
Stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  // Only the permission bits are kept, so the file type bits do not affect comparisons.
  return {st.st_mtime, st.st_mode & 0777};
}

// The program run in the sandbox's subdirectory "elsewhere", with stdin.
RunResult RunElsewhere(const KwzSandbox& box, const std::vector<std::string>& args,
                       const std::string& stdinText = "") {
  // Running one level down makes the restore write into "elsewhere", proving the file lands in the
  // current directory and not beside the compressed file.
  std::filesystem::create_directories(box / "elsewhere");
  std::vector<std::string> argv{box.binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, box / "elsewhere", stdinText, true);
}

// Compresses the raw file "name" (already in the sandbox) in archive mode.
void Archive(const KwzSandbox& box, const std::string& rawSwitch, const std::string& name) {
  // The compressed file takes the raw file's stem with the .kwz extension, e.g. pic.raw becomes
  // pic.kwz.
  const RunResult r = box.Run({rawSwitch, name});
  ASSERT_EQ(r.status, 0) << r.out;
}

TEST(CliArchivedRawTest, RestoredElsewhereByteForByteWithTimeAndAttributes) {
  const RawCase cases[] = {
      {"-RH16X37Y23B1L8A", 37, 23, 1, 16, 8, 7, false},  // non-zero padding, kept
      {"-RH16X37Y23B1L8A", 37, 23, 1, 16, 8, 7, true},   // zero padding, not stored
      {"-RH0X20Y9B2L1A", 20, 9, 2, 0, 1, 0, false},      // nothing but pixels
      {"-RH3X3Y5B3L4A", 3, 5, 3, 3, 4, 1, false},        // row 9, stride 12
      {"-RH1X5Y4B4L64A", 5, 4, 4, 1, 64, 100, false},
  };
  int i = 0;
  for (const RawCase& c : cases) {
    // Every layout runs from a writable and from a read-only source.
    for (mode_t mode : {0644, 0444}) {
      SCOPED_TRACE(testing::Message() << c.rawSwitch << (c.zeroPadding ? " zero pad" : "")
                                      << " mode " << std::oct << mode);
      KwzSandbox box;
      // ++i gives every run its own seed.
      const std::string raw = MakeRaw(c, static_cast<uint32_t>(++i));
      WriteFileBytes(box / "pic.raw", raw);
      SetTimeAndMode(box / "pic.raw", kFileTime, mode);
      Archive(box, c.rawSwitch, "pic.raw");
      const RunResult r = RunElsewhere(box, {"../pic.kwz"});
      ASSERT_EQ(r.status, 0) << r.out;
      // The listing line for record 1 must say it was restored as an archived file.
      EXPECT_NE(r.out.find(", number: 1, archived\r\n"), std::string::npos) << r.out;
      ASSERT_EQ(ReadFileBytes(box / "elsewhere/pic.raw"), raw);
      const Stat restored = StatOf(box / "elsewhere/pic.raw");
      // The restored time may be up to 2 seconds off the source time.
      EXPECT_LE(std::llabs(static_cast<long long>(restored.mtime - kFileTime)), 2);
      // Only owner write is compared: the attribute tracked here is read-only or not.
      EXPECT_EQ((restored.mode & S_IWUSR) != 0, (mode & S_IWUSR) != 0);
      // The directory holds only the restored file, with no numbered copy or leftover.
      EXPECT_EQ(ListDir(box / "elsewhere"), std::vector<std::string>{"pic.raw"});
    }
  }
}

TEST(CliArchivedRawTest, CorpusRawFileComesBack) {
  const std::string source = CorpusPath("formats/camera511_h16_pad1_t7.raw");
  // CorpusPath returns an empty path when the shared corpus is absent.
  if (source.empty()) GTEST_SKIP() << "shared corpus not present";
  KwzSandbox box;
  box.Add(source, "camera.raw");
  SetTimeAndMode(box / "camera.raw", kFileTime, 0444);
  // Rows of 511 bytes at alignment 512 get one pad byte each, after a 16-byte header.
  Archive(box, "-RH16X511Y511B1L512A", "camera.raw");
  const RunResult r = RunElsewhere(box, {"../camera.kwz"});
  ASSERT_EQ(r.status, 0) << r.out;
  // 261121 is 511 x 511 one-byte pixels.
  EXPECT_NE(r.out.find("image 511x511x8, size - 261121, number: 1, archived\r\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(ReadFileBytes(box / "elsewhere/camera.raw"), ReadFileBytes(source));
  const Stat restored = StatOf(box / "elsewhere/camera.raw");
  EXPECT_LE(std::llabs(static_cast<long long>(restored.mtime - kFileTime)), 2);
  EXPECT_EQ(restored.mode & S_IWUSR, 0u);
}

// An archived file "pic.raw" in the sandbox and an older "pic.raw" in
// "elsewhere" that the restore finds in its way.
struct PromptSetup {
  KwzSandbox box;
  std::string raw;
  PromptSetup() {
    raw = MakeRaw({"-RH4X10Y3B1L4A", 10, 3, 1, 4, 4, 2, false}, 9);
    WriteFileBytes(box / "pic.raw", raw);
    SetTimeAndMode(box / "pic.raw", kFileTime, 0444);
    Archive(box, "-RH4X10Y3B1L4A", "pic.raw");
    std::filesystem::create_directories(box / "elsewhere");
    WriteFileBytes(box / "elsewhere/pic.raw", "old");
    // The old file is read-only and 1000 seconds newer, so its time tells a skip from an
    // overwrite.
    SetTimeAndMode(box / "elsewhere/pic.raw", kFileTime + 1000, 0444);
  }
};

TEST(CliArchivedRawTest, OverwritePromptAnswers) {
  struct Case {
    const char* keys;
    int status;
    bool overwritten;
  };
  // Status 8 goes with "User break!": quit keys, Escape, end of input and ignored keys running
  // into end of input. The cases below show that a line feed from a pipe is ignored until a real
  // answer follows.
  const Case cases[] = {
      {"o", 0, true},       {"O", 0, true},    {"\r", 0, true},    {"x?o", 0, true},
      {"s", 0, false},      {"S", 0, false},   {"n\n", 0, false},  {"N", 0, false},
      {"q", 8, false},      {"Q", 8, false},   {"\x1b", 8, false}, {"", 8, false},
      {"zz", 8, false},
      // A line feed from a pipe only ends a line: it is not Enter.
      {"\n", 8, false},    {"\no\n", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.keys)));
    PromptSetup s;
    const RunResult r = RunElsewhere(s.box, {"../pic.kwz"}, c.keys);
    ASSERT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find("\npic.raw already exists: (O)verwrite, (S)kip, (Q)uit?"),
              std::string::npos)
        << r.out;
    // On a break the message follows the prompt directly on the same line, and nothing comes after
    // it.
    if (c.status == 8) {
      EXPECT_TRUE(EndsWith(r.out, "(Q)uit?User break!\n")) << r.out;
    }
    const std::string now = ReadFileBytes(s.box / "elsewhere/pic.raw");
    EXPECT_EQ(now, c.overwritten ? s.raw : "old");
    const Stat st = StatOf(s.box / "elsewhere/pic.raw");
    // The overwrite must get past the old file's 0444, and it brings back the archived read-only
    // attribute.
    EXPECT_EQ(st.mode & S_IWUSR, 0u);  // read-only before and after
    if (c.overwritten) {
      EXPECT_LE(std::llabs(static_cast<long long>(st.mtime - kFileTime)), 2);
    } else {
      // A skipped file keeps its own, newer time.
      EXPECT_EQ(st.mtime, kFileTime + 1000);
    }
  }
}

TEST(CliArchivedRawTest, DeleteKeepsACompressedFileWithASkippedImage) {
  {
    PromptSetup s;
    // With the image skipped, -D must not delete the compressed file.
    const RunResult r = RunElsewhere(s.box, {"-D", "../pic.kwz"}, "s");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(PathExists(s.box / "pic.kwz"));
  }
  {
    PromptSetup s;
    const RunResult r = RunElsewhere(s.box, {"-D", "../pic.kwz"}, "o");
    ASSERT_EQ(r.status, 0) << r.out;
    // With the image written, -D removes the compressed file.
    EXPECT_FALSE(PathExists(s.box / "pic.kwz"));
    EXPECT_EQ(ReadFileBytes(s.box / "elsewhere/pic.raw"), s.raw);
  }
}

TEST(CliArchivedRawTest, SkippingGoesOnWithTheNextImage) {
  PromptSetup s;
  // A second archived image of another file in the same compressed file.
  const std::string other = MakeRaw({"-RH0X10Y3B1L1A", 10, 3, 1, 0, 1, 0, false}, 4);
  WriteFileBytes(s.box / "two.raw", other);
  // -N stores the record unpacked, and -Opic sends it to pic.kwz as its second record, as the
  // "number: 2" check below shows.
  ASSERT_EQ(s.box.Run({"-N", "-RH0X10Y3B1L1A", "-Opic", "two.raw"}).status, 0);
  const RunResult r = RunElsewhere(s.box, {"../pic.kwz"}, "s");
  ASSERT_EQ(r.status, 0) << r.out;
  // Skipping record 1 does not stop the run: record 2 is still listed and restored.
  EXPECT_NE(r.out.find(", number: 2, archived\r\n"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFileBytes(s.box / "elsewhere/pic.raw"), "old");
  EXPECT_EQ(ReadFileBytes(s.box / "elsewhere/two.raw"), other);
}

// A compressed file of one stored 4 x 2 grey image with the given block.
void WriteArchive(const std::string& path, const AttachedBlock& block) {
  // A 4 x 2 grey image with pixels 0..7.
  auto image = AllocImage(4, 2, 8, false, true);
  for (uint32_t i = 0; i < 8; ++i) image->pixels()[i] = static_cast<uint8_t>(i);
  image->setFormat(8 | GreyFlag);
  ArchiveFile archive;
  archive.Open(path, false);
  RecordOptions store;
  // A stored, unpacked record keeps the image itself well formed, so only the block can be at
  // fault.
  store.pack = false;
  // WriteImage returns 0 when the record could not be written.
  ASSERT_NE(archive.WriteImage(*image, &block, store), 0u);
}

TEST(CliArchivedRawTest, HostileBlocksAreBadData) {
  struct Case {
    const char* what;
    const char* name;
    void (*change)(std::vector<uint8_t>& payload);
  };
  auto none = [](std::vector<uint8_t>&) {};
  // "x.raw" has 5 characters, so byte 24 + 5 is its terminating zero; 200 puts the name's end past
  // the payload.
  const Case cases[] = {
      {"parent path", "../escaped.raw", none},
      {"absolute path", "/tmp/kwz_escaped.raw", none},
      {"directory part", "elsewhere/x.raw", none},
      {"parent", "..", none},
      {"empty", "", none},
      {"missing zero", "x.raw", [](std::vector<uint8_t>& p) { p[24 + 5] = 'y'; }},
      {"name past the payload", "x.raw", [](std::vector<uint8_t>& p) { Store16(&p[0], 200); }},
      {"header past the payload", "x.raw", [](std::vector<uint8_t>& p) { Store32(&p[12], 99); }},
      {"trailer past the payload", "x.raw", [](std::vector<uint8_t>& p) { Store32(&p[16], 99); }},
      {"alignment 0", "x.raw", [](std::vector<uint8_t>& p) { Store16(&p[2], 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KwzSandbox box;
    RawArchiveFields f;
    f.name = c.name;
    // Other fields keep their defaults, with no padding bytes stored.
    auto block = NewRawArchiveBlock(f, 0);
    c.change(block->payload);
    WriteArchive(box / "h.kwz", *block);
    const RunResult r = RunElsewhere(box, {"../h.kwz"}, "o");
    // Status 3 goes with "bad file!", printed after the record is reported as damaged.
    EXPECT_EQ(r.status, 3) << r.out;
    // Reported as a damaged record; the run ends as a bad file after it.
    EXPECT_TRUE(EndsWith(r.out, ", number: 1: damaged, skipped\n../h.kwz: bad file!\n")) << r.out;
    EXPECT_TRUE(ListDir(box / "elsewhere").empty());
    EXPECT_FALSE(PathExists(box / "escaped.raw"));
    // The absolute-path case must not create a file in /tmp either.
    EXPECT_FALSE(PathExists("/tmp/kwz_escaped.raw"));
  }
}

// Conformance files whose records carry a block of random bytes: one tagged
// as archive information is refused as bad data, others decode normally.
// Files with filter-path records wait for the filter stage.
TEST(CliArchivedRawTest, RandomBlocksTaggedAsArchiveInfoAreBadData) {
  // SharedPath returns an empty path when the conformance files are absent.
  const std::string dir = SharedPath("conformance/random");
  if (dir.empty()) GTEST_SKIP() << "shared conformance files not present";
  int refused = 0;
  for (const std::string& name : ListDir(dir)) {
    // Only the .txt descriptions are read; each sits beside a .kwz of the same stem.
    if (name.size() < 4 || name.substr(name.size() - 4) != ".txt") continue;
    std::ifstream in(dir + "/" + name);
    std::string line;
    bool anyBlock = false, allStored = true;  // stored or whole-image records
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string w, h, format, layout, path;
      // Each line gives width, height, format, layout and path; "+block" anywhere on it marks a
      // record with a block.
      words >> w >> h >> format >> layout >> path;
      allStored = allStored && (path == "stored" || path == "whole");
      anyBlock = anyBlock || line.find("+block") != std::string::npos;
    }
    // Only files with at least one block, whose every record is stored or whole-image, are run.
    if (!anyBlock || !allStored) continue;
    const std::string stem = name.substr(0, name.size() - 4);
    SCOPED_TRACE(stem);
    bool archiveTag = false;
    {
      ArchiveFile archive;
      archive.Open(dir + "/" + stem + ".kwz", true);
      for (;;) {
        std::unique_ptr<AttachedBlock> block;
        // Records are read until ReadImage fails, collecting each record's block.
        if (!archive.ReadImage(&block)) break;
        // One record whose block carries RawArchiveInfoTag is enough for the file to count as
        // archive information.
        archiveTag = archiveTag || (block && block->tag == RawArchiveInfoTag);
      }
    }
    KwzSandbox box;
    box.Add(dir + "/" + stem + ".kwz", "g.kwz");
    // -bmp chooses the output type for other records, and "o" answers any overwrite prompt.
    const RunResult r = box.Run({"-bmp", "g.kwz"}, "o");
    if (archiveTag) {
      EXPECT_EQ(r.status, 3) << r.out;
      EXPECT_TRUE(EndsWith(r.out, "g.kwz: bad file!\n")) << r.out;
      ++refused;
    } else {
      EXPECT_EQ(r.status, 0) << r.out;
    }
  }
  // At least one file must reach the tagged case, or the test would prove nothing about refusal.
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace kwz::test
