// Files assembled independently of our encoder must decode to exactly their
// pixels, for both coders. Each gen_*.txt lists one line per image record;
// its fifth field names the path the record took.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/error_code.h"
#include "container/archive_file.h"
#include "container/record_round_trip.h"
#include "test_util.h"

namespace kwz {
namespace {

struct RecordLine {
  std::string path;
  bool hasBlock = false;
};

std::vector<RecordLine> ReadRecordLines(const std::string& txt) {
  std::vector<RecordLine> lines;
  std::ifstream in(txt);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string w, h, format, layout;
    RecordLine record;
    words >> w >> h >> format >> layout >> record.path;
    record.hasBlock = line.find("+block") != std::string::npos;
    if (!record.path.empty()) lines.push_back(record);
  }
  return lines;
}

// Decodes every record of a file and concatenates their pixel areas.
std::string DecodeAll(const std::string& kwz, const std::vector<RecordLine>& lines) {
  ArchiveFile archive;
  archive.Open(kwz, true);
  std::string pixels;
  size_t index = 0;
  for (;;) {
    std::unique_ptr<AttachedBlock> block;
    auto image = archive.ReadImage(&block);
    if (!image) break;
    EXPECT_LT(index, lines.size());
    if (index < lines.size()) {
      EXPECT_EQ(block != nullptr, lines[index].hasBlock) << index;
    }
    ++index;
    pixels.append(reinterpret_cast<const char*>(image->pixels()), image->dataSize());
  }
  EXPECT_TRUE(archive.isOpen()) << "bad data";
  EXPECT_EQ(index, lines.size());
  // The bytes walked in memory give the same, and so do payloads read from
  // the file as they are decoded.
  const test::StreamReading memory = test::ReadMemoryRecords(test::ReadFileBytes(kwz));
  EXPECT_EQ(memory, test::ReadFileRecords(kwz));
  EXPECT_EQ(memory, test::ReadFileRecords(kwz, 0));
  return pixels;
}

// Walks the generated files whose records all took one of `paths`.
int CheckGenerated(const std::vector<std::string>& paths) {
  const std::string dir = test::SharedPath("conformance/random");
  if (dir.empty()) return -1;
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".txt") continue;
    const auto lines = ReadRecordLines(entry.path().string());
    bool covered = !lines.empty();
    for (const auto& l : lines) {
      covered = covered && std::find(paths.begin(), paths.end(), l.path) != paths.end();
    }
    if (!covered) continue;
    std::filesystem::path base = entry.path();
    base.replace_extension();
    SCOPED_TRACE(base.string());
    EXPECT_EQ(DecodeAll(base.string() + ".kwz", lines),
              test::ReadFileBytes(base.string() + ".pixels"));
    ++checked;
  }
  return checked;
}

TEST(ConformanceTest, EveryGeneratedFileDecodesExactly) {
  const int checked = CheckGenerated({"stored", "whole", "perchannel", "joint"});
  if (checked < 0) GTEST_SKIP() << "shared conformance files not present";
  EXPECT_EQ(checked, 200);
}

// The hand-assembled files of one record each, written by encoders made
// separately from ours, for both coders; rows join as the models their files
// need are built. Damaged copies of most are read too: densely (every cut,
// every bit flipped) for the fast coder, sparsely for the slow coder, whose
// every decode sets up fresh tables of several megabytes.
enum class Damage { None, Dense, Sparse };
struct Vector {
  const char* name;  // below ../shared/conformance
  Damage damage;
};
const Vector kVectors[] = {
    {"whole_copychain", Damage::None},
    {"perchannel_grey_kind2_flag1", Damage::Dense},
    {"perchannel_32bit_transposed_e1", Damage::Dense},
    {"joint_24bit_e1", Damage::Dense},
    {"slow/slow_whole_grey8", Damage::Sparse},       // whole image, pixel model
    {"slow/slow_whole_1bit", Damage::Sparse},        // whole image, 1 bit packed, palette
    {"slow/slow_pixel_plane_grey", Damage::Sparse},  // per channel, mode 0
    {"slow/slow_med_pixel_grey", Damage::Sparse},    // per channel, mode 1 (median, pixel model)
    {"slow/slow_joint_pixel_e3", Damage::Sparse},    // joint, mode 1, maximal error 3
    {"slow/slow_edge_grey", Damage::Sparse},         // per channel, mode 5: edge model, plane coder
    {"slow/slow_edge_rgb_perchannel", Damage::Sparse},   // per channel, mode 5 on every channel
    {"slow/slow_edge_rgb_joint_decor", Damage::Sparse},  // joint, modes 5/13, decorrelated
    {"slow/slow_edge_rgb_e2", Damage::Sparse},           // per channel, mode 5, maximal error 2
    {"slow/slow_gradient_grey", Damage::Sparse},         // per channel, mode 6: plane coder
    {"slow/slow_gradient_grey_e1", Damage::Sparse},      // the same, maximal error 1
    {"slow/slow_gradient_rgb_perchannel", Damage::Sparse},   // per channel, modes 6, 14, 14
    {"slow/slow_gradient_rgb_joint_decor", Damage::Sparse},  // joint, 6, 14, 14: interleaved
    {"slow/slow_mixed_rgb", Damage::Sparse},                 // per channel, modes 0, 5, 6
};

std::string VectorName(const testing::TestParamInfo<Vector>& p) {
  std::string name = p.param.name;
  return name.substr(name.find('/') + 1);
}

// Reads every record of a file; true when the file is still open after the
// last. Only opening may throw (a first record that cannot be framed); bad
// data inside a record, the range coder's missing marker included, is
// reported, not thrown.
bool ReadsCleanly(const std::string& path) {
  ArchiveFile archive;
  try {
    archive.Open(path, true);
  } catch (const KwzError&) {
    return false;
  }
  while (archive.ReadImage()) {
  }
  return archive.isOpen();
}

class VectorTest : public testing::TestWithParam<Vector> {};

// Every file decodes to exactly its pixels: one record, no attached block.
TEST_P(VectorTest, DecodesExactly) {
  const std::string kwz = test::SharedPath(std::string("conformance/") + GetParam().name + ".kwz");
  if (kwz.empty()) GTEST_SKIP() << "shared conformance files not present";
  const std::string base = kwz.substr(0, kwz.size() - 4);
  EXPECT_TRUE(DecodeAll(kwz, {{"", false}}) == test::ReadFileBytes(base + ".pixels"));
}

// Copies cut short are refused; with single bits flipped they are read or
// refused, never anything worse.
TEST_P(VectorTest, CutShortOrFlippedCopiesAreRefusedSafely) {
  const Vector& v = GetParam();
  if (v.damage == Damage::None) return;
  const std::string kwz = test::SharedPath(std::string("conformance/") + v.name + ".kwz");
  if (kwz.empty()) GTEST_SKIP() << "shared conformance files not present";
  const std::string bytes = test::ReadFileBytes(kwz);
  const bool dense = v.damage == Damage::Dense;
  test::TempDir dir;
  const std::string path = dir / "damaged.kwz";
  for (size_t keep = 1; keep < bytes.size(); keep += dense ? 1 : 1 + keep / 8) {
    test::WriteFileBytes(path, bytes.substr(0, keep));
    EXPECT_FALSE(ReadsCleanly(path)) << "kept " << keep;
  }
  // Sparse: at most about 200 flips per file.
  const size_t step = dense ? 1 : std::max<size_t>(127, bytes.size() * 8 / 200) | 1;
  for (size_t bit = 8 * 20; bit < bytes.size() * 8; bit += step) {
    std::string damaged = bytes;
    damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ (1 << (bit % 8)));
    test::WriteFileBytes(path, damaged);
    ReadsCleanly(path);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, VectorTest, testing::ValuesIn(kVectors), VectorName);

}  // namespace
}  // namespace kwz
