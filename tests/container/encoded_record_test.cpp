// A record made in memory (Encode) decodes there as the file's reader decodes
// it once appended, and the bytes appended are checked against it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "container/archive_file.h"
#include "container/record_round_trip.h"
#include "test_util.h"

namespace kwz::test {
namespace {

TEST(EncodedRecordTest, DecodesAsTheArchiveReadsItAndChecksTheBytesWritten) {
  const struct {
    const char* file;
    int maxError;
    bool pack;
  } cases[] = {
      {"chelsea48.ppm", 0, true},         // filter path
      {"chelsea48.ppm", 3, true},         // near-lossless, pixels changed in place
      {"camera64.pgm", 0, false},         // stored
      {"chelsea23_core_pal8.bmp", 0, true},  // palette after the payload
      {"horse1.bmp", 0, true},            // whole-image path, 1 bit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::unique_ptr<ImageRecord>> images = LoadImages(DataPath(c.file));
    ASSERT_FALSE(images.empty());
    std::unique_ptr<ImageRecord> image = std::move(images[0]);
    RecordOptions options;
    options.maxError = c.maxError;
    options.pack = c.pack;
    const EncodedRecord record = EncodeRecord(*image, nullptr, options);
    const std::unique_ptr<ImageRecord> decoded = DecodeRecord(record.view());
    ASSERT_TRUE(decoded);

    TempDir dir;
    const std::string path = dir / "a.kwz";
    {
      ArchiveFile archive;
      archive.Open(path, false);
      EXPECT_EQ(archive.Append(record), record.payloadSize());
      EXPECT_TRUE(archive.AppendedMatches(record));
    }
    ArchiveFile reader;
    reader.Open(path, true);
    const std::unique_ptr<ImageRecord> back = reader.ReadImage();
    ASSERT_TRUE(back);
    EXPECT_EQ(decoded->width(), back->width());
    EXPECT_EQ(decoded->height(), back->height());
    EXPECT_EQ(decoded->format(), back->format());
    EXPECT_EQ(Pixels(*decoded), Pixels(*back));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(decoded->palette()), decoded->paletteBytes()),
              std::string(reinterpret_cast<const char*>(back->palette()), back->paletteBytes()));

    // A byte changed in the file after the append is found.
    ArchiveFile archive;
    archive.Open(path, false);
    ASSERT_NE(archive.Append(record), 0u);
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_TRUE(f);
    ASSERT_EQ(std::fseek(f, -30, SEEK_END), 0);  // in the checksum record, before the end record
    const int old = std::fgetc(f);
    ASSERT_EQ(std::fseek(f, -30, SEEK_END), 0);  // in the checksum record
    std::fputc(old ^ 1, f);
    std::fclose(f);
    EXPECT_FALSE(archive.AppendedMatches(record));
  }
}

}  // namespace
}  // namespace kwz::test
