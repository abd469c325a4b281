// Files assembled independently of our encoder must decode to exactly their
// pixels. Each gen_*.txt lists one line per image record; its fifth field
// names the path the record took.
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
  // The bytes walked in memory give the same.
  EXPECT_EQ(test::ReadMemoryRecords(test::ReadFileBytes(kwz)), test::ReadFileRecords(kwz));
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

// The hand-assembled files, each with its one record's path.
TEST(ConformanceTest, HandAssembledFiles) {
  const struct {
    const char* name;
    const char* path;
  } cases[] = {
      {"whole_copychain", "whole"},
      {"perchannel_grey_kind2_flag1", "perchannel"},
      {"perchannel_32bit_transposed_e1", "perchannel"},
      {"joint_24bit_e1", "joint"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string kwz = test::SharedPath(std::string("conformance/") + c.name + ".kwz");
    if (kwz.empty()) GTEST_SKIP() << "shared conformance files not present";
    const std::string base = kwz.substr(0, kwz.size() - 4);
    EXPECT_EQ(DecodeAll(kwz, {{c.path, false}}), test::ReadFileBytes(base + ".pixels"));
  }
}

// Reads every record of a file; true when all of them decoded.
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

// The filter-path files cut short are refused; with any single bit flipped
// they are read or refused, never anything worse.
TEST(ConformanceTest, DamagedFilterPathFilesAreRefusedSafely) {
  for (const char* name : {"perchannel_grey_kind2_flag1", "perchannel_32bit_transposed_e1",
                           "joint_24bit_e1"}) {
    SCOPED_TRACE(name);
    const std::string kwz = test::SharedPath(std::string("conformance/") + name + ".kwz");
    if (kwz.empty()) GTEST_SKIP() << "shared conformance files not present";
    const std::string bytes = test::ReadFileBytes(kwz);
    test::TempDir dir;
    const std::string path = dir / "damaged.kwz";
    for (size_t keep = 1; keep < bytes.size(); ++keep) {
      test::WriteFileBytes(path, bytes.substr(0, keep));
      EXPECT_FALSE(ReadsCleanly(path)) << "kept " << keep;
    }
    for (size_t bit = 8 * 20; bit < bytes.size() * 8; ++bit) {
      std::string damaged = bytes;
      damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ (1 << (bit % 8)));
      test::WriteFileBytes(path, damaged);
      ReadsCleanly(path);
    }
  }
}

}  // namespace
}  // namespace kwz
