// Payloads read from the file as they are decoded (ArchiveFile::SetStreamFrom,
// FilePayload): records of every kind spanning several pieces give what the
// whole reading gives, and bytes that change after the record was checked
// never give an image.
#include "container/file_payload.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "container/archive_file.h"
#include "container/record_round_trip.h"
#include "test_util.h"

namespace kwz {
namespace {

using test::Pixels;
using test::ReadFileRecords;
using test::TempDir;

// A smooth picture with noise: codes to about half its size, so a few
// hundred thousand pixels make a payload of several pieces.
std::unique_ptr<ImageRecord> NoisyImage(int w, int h, int bits, uint32_t seed) {
  auto image = AllocImage(w, h, bits, false, true);
  if (bits == 8) image->setFormat(8 | GreyFlag);
  std::mt19937 rng(seed);
  const int channels = bits / 8;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = image->row(y);
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < channels; ++c) {
        row[x * channels + c] = static_cast<uint8_t>((x + 2 * y) / 8 + 40 * c + rng() % 24);
      }
    }
  }
  return image;
}

class LargePayloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "a.kwz";
    images_.push_back(NoisyImage(1024, 700, 24, 1));  // per channel, fast coder
    images_.push_back(NoisyImage(1200, 900, 8, 2));   // one channel: decoded in place
    images_.push_back(NoisyImage(800, 600, 24, 3));   // stored
    images_.push_back(NoisyImage(160, 120, 24, 4));   // slow coder: range-coded sections
    // A block of more than a piece: the checksum before the payload is
    // taken over several pieces too.
    const auto block = NewAttachedBlock(0x77, BlockSize);
    for (size_t i = 0; i < BlockSize; ++i) block->payload[i] = static_cast<uint8_t>(i * 7 / 5);
    blockBytes_.assign(block->payload.begin(), block->payload.end());
    ArchiveFile archive;
    archive.Open(path_, false);
    for (size_t i = 0; i < images_.size(); ++i) {
      sources_.push_back(Pixels(*images_[i]));
      RecordOptions options;
      options.pack = i != 2;
      options.slowCoder = i == 3 ? 1 : 0;
      ASSERT_NE(archive.WriteImage(*images_[i], i == 0 ? block.get() : nullptr, options), 0u);
      // The coding may leave the image changed: the source is kept apart.
    }
  }

  static constexpr uint32_t BlockSize = 3u << 19;
  TempDir dir_;
  std::string path_;
  std::vector<uint8_t> blockBytes_;
  std::vector<std::unique_ptr<ImageRecord>> images_;
  std::vector<std::string> sources_;
};

TEST_F(LargePayloadTest, ReadAsDecodedTheyComeBackAsWhole) {
  for (const uint64_t streamFrom : {uint64_t{0}, uint64_t{1} << 20}) {
    SCOPED_TRACE(streamFrom);
    ArchiveFile archive;
    archive.SetStreamFrom(streamFrom);
    archive.Open(path_, true);
    for (size_t i = 0; i < sources_.size(); ++i) {
      SCOPED_TRACE(i);
      std::unique_ptr<AttachedBlock> block;
      const std::unique_ptr<ImageRecord> image = archive.ReadImage(&block);
      ASSERT_TRUE(image);
      EXPECT_EQ(Pixels(*image), sources_[i]);
      EXPECT_EQ(block != nullptr, i == 0);
      if (block) {
        EXPECT_TRUE(std::equal(block->payload.begin(), block->payload.end(), blockBytes_.begin(),
                               blockBytes_.end()));
      }
    }
    EXPECT_FALSE(archive.ReadImage());
    EXPECT_EQ(archive.fault(), RecordFault::None);
    EXPECT_TRUE(archive.isOpen());
  }
  EXPECT_EQ(ReadFileRecords(path_, 0), ReadFileRecords(path_));
}

// The walk checks the record, then its file changes before the payload is
// read: the bytes decoded are not the bytes checked, and no image counts.
TEST_F(LargePayloadTest, BytesChangedAfterTheCheckGiveNoImage) {
  struct Change {
    const char* name;
    int64_t at;   // into the first record's payload, from its middle
    bool cut;     // the file ends there
  } changes[] = {{"none", 0, false}, {"a byte changed", 12345, false},
                 {"cut in the payload", 0, true}};
  const std::string whole = test::ReadFileBytes(path_);
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    test::WriteFileBytes(path_, whole);
    const int fd = open(path_.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    RecordWalk walk(fd);
    ASSERT_EQ(walk.Read(0), WalkStep::Record);
    const WalkedRecord& record = walk.record();
    ASSERT_TRUE(record.left);
    ASSERT_GT(record.view.header.dataSize, 1u << 20);  // two pieces at least
    const uint64_t at = record.left->at + record.view.header.dataSize / 2 + c.at;
    if (c.cut) {
      ASSERT_EQ(ftruncate(fd, static_cast<off_t>(at)), 0);
    } else if (std::string(c.name) != "none") {
      const uint8_t b = static_cast<uint8_t>(whole[at] ^ 0x40);
      ASSERT_EQ(pwrite(fd, &b, 1, static_cast<off_t>(at)), 1);
    }
    FilePayload payload(fd, record);
    RecordView view = record.view;
    view.payload = payload.bytes();
    const std::unique_ptr<ImageRecord> image = DecodeRecord(view, {}, nullptr, nullptr, &payload);
    const bool intact = payload.Intact();
    EXPECT_EQ(intact, std::string(c.name) == "none");
    if (intact) {
      ASSERT_TRUE(image);
      EXPECT_EQ(Pixels(*image), sources_[0]);
    }
    close(fd);
  }
}

}  // namespace
}  // namespace kwz
