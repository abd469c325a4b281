// Damaged copies of a small archive of four records (coded and stored, a
// palette, an attached block): bytes deleted and inserted around every
// checksum record, tags flipped, seeded random changes, every cut. Each copy
// must read as damaged (the run would end with "bad file!") and every image
// it gives must be one of the intact archive's, in order, whether payloads
// are held whole or read from the file as they are decoded.
#include <gtest/gtest.h>

#include <random>

#include "container/archive_file.h"
#include "container/record_round_trip.h"
#include "core/error_code.h"
#include "test_util.h"

namespace kwz {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

std::unique_ptr<ImageRecord> MakeImage(int w, int h, int bits, bool palette, uint8_t seed) {
  auto image = AllocImage(w, h, bits, palette, true);
  for (uint32_t i = 0; i < image->dataSize(); ++i) {
    image->pixels()[i] = static_cast<uint8_t>((i % w) * 3 + (i / w) * 2 + seed);
  }
  for (size_t i = 0; i < image->paletteBytes(); ++i) {
    image->palette()[i] = static_cast<uint8_t>(i * 7 + seed);
  }
  return image;
}

std::string Pixels(const ImageRecord& image) {
  return std::string(reinterpret_cast<const char*>(image.pixels()),
                     image.dataSize() + image.paletteBytes());
}

// What a restore of the file gives: the images, and whether it ends as
// damaged (status 3).
struct Restored {
  std::vector<std::string> images;  // geometry and bytes
  bool damaged = false;
};

// Payloads of streamFrom bytes or more are read from the file as they are
// decoded (ArchiveFile::SetStreamFrom).
Restored Restore(const std::string& path,
                 uint64_t streamFrom = ArchiveFile::DefaultStreamFrom) {
  Restored out;
  ArchiveFile archive;
  archive.SetStreamFrom(streamFrom);
  try {
    archive.Open(path, true);
  } catch (const KwzError& e) {
    EXPECT_EQ(e.code(), ErrorCode::BadFile);
    out.damaged = true;
    return out;
  }
  for (;;) {
    const std::unique_ptr<ImageRecord> image = archive.ReadImage();
    if (image) {
      out.images.push_back(std::to_string(image->width()) + "x" + std::to_string(image->height()) +
                           "x" + std::to_string(image->format()) + ":" + Pixels(*image));
    } else if (archive.fault() == RecordFault::Damaged) {
      out.damaged = true;
    } else {
      break;
    }
  }
  if (!archive.isOpen() || archive.cutShort()) out.damaged = true;
  return out;
}

class DamageTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "a.kwz";
    RecordOptions coded;
    RecordOptions stored;
    stored.pack = false;
    auto grey = MakeImage(24, 16, 8, false, 1);
    grey->setFormat(8 | GreyFlag);
    auto palette = MakeImage(9, 5, 4, true, 2);
    auto colour = MakeImage(20, 12, 24, false, 3);
    auto small = MakeImage(6, 3, 8, true, 4);
    const auto block = NewAttachedBlock(0x77, 6);
    ArchiveFile archive;
    archive.Open(path_, false);
    ASSERT_NE(archive.WriteImage(*grey, nullptr, coded), 0u);
    ASSERT_NE(archive.WriteImage(*palette, block.get(), stored), 0u);
    ASSERT_NE(archive.WriteImage(*colour, nullptr, coded), 0u);
    ASSERT_NE(archive.WriteImage(*small, nullptr, stored), 0u);
    archive.Close();
    whole_ = ReadFileBytes(path_);
    const Restored intact = Restore(path_);
    ASSERT_FALSE(intact.damaged);
    ASSERT_EQ(intact.images.size(), 4u);
    intact_ = intact.images;
    // Where each checksum record starts, and where each record ends.
    RecordWalk walk(std::span(reinterpret_cast<const uint8_t*>(whole_.data()), whole_.size()));
    while (walk.Read() == WalkStep::Record) {
      const WalkedRecord& r = walk.record();
      checksums_.push_back(r.offset + r.size);
      boundaries_.push_back(r.offset);
      boundaries_.push_back(r.offset + r.size);
    }
    boundaries_.push_back(whole_.size() - EndRecordSize);
    ASSERT_EQ(checksums_.size(), 4u);
  }

  // Restores a damaged copy and checks it; counts it.
  void Check(const std::string& copy, const std::string& what) {
    SCOPED_TRACE(what);
    WriteFileBytes(path_, copy);
    const Restored got = Restore(path_);
    ++copies_;
    EXPECT_TRUE(got.damaged);
    // Every payload read from the file as it is decoded: the same images,
    // the same verdict.
    const Restored streamed = Restore(path_, 0);
    EXPECT_EQ(streamed.images, got.images);
    EXPECT_EQ(streamed.damaged, got.damaged);
    // Every image given is an intact one, in order.
    size_t next = 0;
    for (const std::string& image : got.images) {
      while (next < intact_.size() && intact_[next] != image) ++next;
      if (next == intact_.size()) {
        ADD_FAILURE() << "an image that is not the intact archive's";
        ++wrong_;
        break;
      }
      ++next;
    }
  }

  TempDir dir_;
  std::string path_;
  std::string whole_;
  std::vector<std::string> intact_;
  std::vector<uint64_t> checksums_;
  std::vector<uint64_t> boundaries_;
  int copies_ = 0;
  int wrong_ = 0;
};

TEST_F(DamageTableTest, DeletionsAndInsertionsAroundEveryChecksumRecord) {
  std::mt19937 rng(26);
  for (uint64_t c : checksums_) {
    for (int offset = -40; offset <= 12; ++offset) {
      const size_t at = static_cast<size_t>(static_cast<int64_t>(c) + offset);
      for (size_t n : {1, 4, 16}) {
        std::string deleted = whole_;
        deleted.erase(at, n);
        Check(deleted, "delete " + std::to_string(n) + " at " + std::to_string(at));
        std::string inserted = whole_;
        std::string bytes;
        for (size_t i = 0; i < n; ++i) bytes += static_cast<char>(rng());
        inserted.insert(at, bytes);
        Check(inserted, "insert " + std::to_string(n) + " at " + std::to_string(at));
      }
    }
  }
  EXPECT_EQ(copies_, 4 * 53 * 6);
  RecordProperty("copies", copies_);
  EXPECT_EQ(wrong_, 0);
}

TEST_F(DamageTableTest, FlippedTagsLengthsAndCounts) {
  // Every bit of every checksum record (tag, length, CRC, covered length)
  // and of the end record.
  std::vector<uint64_t> starts = checksums_;
  starts.push_back(whole_.size() - EndRecordSize);
  for (uint64_t start : starts) {
    for (size_t bit = 0; bit < ChecksumRecordSize * 8; ++bit) {
      std::string copy = whole_;
      copy[start + bit / 8] ^= static_cast<char>(1 << (bit % 8));
      Check(copy, "flip bit " + std::to_string(bit) + " of the record at " + std::to_string(start));
    }
  }
  RecordProperty("copies", copies_);
  EXPECT_EQ(wrong_, 0);
}

TEST_F(DamageTableTest, SeededRandomDamage) {
  std::mt19937 rng(2026);
  for (int i = 0; i < 600; ++i) {
    std::string copy = whole_;
    const size_t at = rng() % copy.size();
    const size_t n = 1 + rng() % 20;
    switch (i % 3) {
      case 0:
        copy[at] = static_cast<char>(copy[at] ^ (1 + rng() % 255));
        break;
      case 1:
        copy.erase(at, n);
        break;
      default:
        copy.insert(at, std::string(n, static_cast<char>(rng())));
        break;
    }
    Check(copy, "change " + std::to_string(i % 3) + " of " + std::to_string(n) + " at " +
                    std::to_string(at));
  }
  RecordProperty("copies", copies_);
  EXPECT_EQ(wrong_, 0);
}

TEST_F(DamageTableTest, EveryCut) {
  // Cuts on record boundaries and everywhere between. A cut that leaves the
  // first image record alone, without its checksum record, cannot be told
  // from a file written before checksum records: it reads as that file.
  const uint64_t firstAlone = boundaries_[1];
  for (size_t len = 1; len < whole_.size(); ++len) {  // an empty file is refused before
    if (len == firstAlone) continue;
    Check(whole_.substr(0, len), "cut at " + std::to_string(len));
  }
  WriteFileBytes(path_, whole_.substr(0, firstAlone));
  const Restored alone = Restore(path_);
  EXPECT_FALSE(alone.damaged);
  EXPECT_EQ(alone.images, std::vector<std::string>{intact_[0]});
  RecordProperty("copies", copies_);
  EXPECT_EQ(wrong_, 0);
}


// Records written before checksum records existed stay readable when a
// later append adds records with checksum records and an end record; one of
// them damaged so that its lengths lead nowhere is still caught.
TEST(OldRecordsTest, AnOldArchiveAppendedToReadsWhole) {
  TempDir dir;
  const std::string path = dir / "a.kwz";
  std::vector<std::unique_ptr<ImageRecord>> images;
  images.push_back(MakeImage(7, 5, 8, true, 1));
  images.push_back(MakeImage(6, 4, 24, false, 2));
  images.push_back(MakeImage(9, 3, 8, false, 3));
  // The first two as an older program wrote them: no checksum or end records.
  std::string old;
  for (int i = 0; i < 2; ++i) {
    RecordOptions options;
    const EncodedRecord record = EncodeRecord(*images[i], nullptr, options);
    const RecordBytes bytes(record.view());
    for (const std::span<const uint8_t>& piece : bytes.pieces()) {
      old.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    }
    old.resize(old.size() - ChecksumRecordSize);
  }
  WriteFileBytes(path, old);
  {
    ArchiveFile archive;
    archive.Open(path, false);
    RecordOptions options;
    ASSERT_NE(archive.WriteImage(*images[2], nullptr, options), 0u);
  }
  const Restored got = Restore(path);
  EXPECT_FALSE(got.damaged);
  ASSERT_EQ(got.images.size(), 3u);
  // And again: the end record now counts them all.
  {
    ArchiveFile archive;
    archive.Open(path, false);
    RecordOptions options;
    ASSERT_NE(archive.WriteImage(*images[0], nullptr, options), 0u);
  }
  EXPECT_FALSE(Restore(path).damaged);
  EXPECT_EQ(Restore(path).images.size(), 4u);

  // The first old record one byte shorter: its lengths no longer lead to a record.
  std::string cut = ReadFileBytes(path);
  cut.erase(30, 1);
  WriteFileBytes(path, cut);
  const Restored damaged = Restore(path);
  EXPECT_TRUE(damaged.damaged);
  EXPECT_LE(damaged.images.size(), 3u);
}

}  // namespace
}  // namespace kwz
