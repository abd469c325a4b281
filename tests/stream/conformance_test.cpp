// Files assembled independently of our encoder must decode to exactly their
// pixels. Each gen_*.txt lists one line per image record; its fifth field
// names the path the record took.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "stream/archive_file.h"
#include "test_util.h"

namespace kwz {
namespace {

// Decodes shared conformance files and compares them with their stored pixels, using only the
// descriptions in which every record line names the stored path. ReadRecordLines turns each
// description line into a RecordLine holding its fifth word and whether the line mentions
// "+block". DecodeAll then checks each decoded record against its line (an attached block present
// exactly when marked), checks that the record count matches the line count, and returns the
// concatenated pixel areas for comparison with the .pixels file.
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
    // The first four words are read only to reach the fifth; a line with fewer than five words
    // leaves path empty and is dropped below.
    words >> w >> h >> format >> layout >> record.path;
    // The marker is searched for in the whole line, not in one field.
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
    auto image = archive.ReadImage(false, &block);
    // A null image ends the loop both at the end of the file and on bad data; the isOpen check
    // after the loop catches the bad-data case.
    if (!image) break;
    EXPECT_LT(index, lines.size());
    // The index is bounded so that a file with more records than lines fails the check above
    // without reading past the vector.
    if (index < lines.size()) {
      EXPECT_EQ(block != nullptr, lines[index].hasBlock) << index;
    }
    ++index;
    pixels.append(reinterpret_cast<const char*>(image->pixels()), image->dataSize());
  }
  EXPECT_TRUE(archive.isOpen()) << "bad data";
  EXPECT_EQ(index, lines.size());
  return pixels;
}

TEST(ConformanceTest, StoredRecordsDecodeExactly) {
  const std::string dir = test::SharedPath("conformance/random");
  if (dir.empty()) GTEST_SKIP() << "shared conformance files not present";
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".txt") continue;
    const auto lines = ReadRecordLines(entry.path().string());
    // An empty description counts as not all stored, so it is skipped.
    bool allStored = !lines.empty();
    for (const auto& l : lines) allStored = allStored && l.path == "stored";
    if (!allStored) continue;
    std::filesystem::path base = entry.path();
    // Dropping .txt leaves the base name shared by the .kwz and .pixels files.
    base.replace_extension();
    SCOPED_TRACE(base.string());
    EXPECT_EQ(DecodeAll(base.string() + ".kwz", lines),
              test::ReadFileBytes(base.string() + ".pixels"));
    ++checked;
  }
  // Keeps a folder without any all-stored description from passing with nothing checked.
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace kwz
