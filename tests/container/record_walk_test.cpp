// Walking the records of a stream in memory and of a file: the head of each
// record when it is skipped, its bytes and checksum status when it is read.
#include "container/record_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "container/record_codec.h"
#include "container/record_round_trip.h"
#include "test_util.h"

namespace kwz::test {
namespace {

std::span<const uint8_t> Span(const std::string& bytes) {
  return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

std::string Bytes(std::span<const uint8_t> s) {
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

// The bytes of the record and, unless left out, its checksum record.
std::string RecordText(const EncodedRecord& record, bool checksum = true) {
  const RecordBytes bytes(record.view());
  std::string text;
  for (const std::span<const uint8_t>& piece : bytes.pieces()) text += Bytes(piece);
  return checksum ? text : text.substr(0, text.size() - ChecksumRecordSize);
}

struct Expected {
  uint16_t width, height;
  uint8_t flags;  // container flags of the layout byte
  uint32_t blockSize;
  int maxError;
};

// Three records of different kinds: stored with an attached block, coded on
// the filter path near-losslessly, slow-coded on the whole-image path.
class RecordWalkTest : public testing::Test {
 protected:
  void SetUp() override {
    auto palette = AllocImage(5, 3, 8, true, true);
    for (uint32_t i = 0; i < palette->dataSize(); ++i) palette->pixels()[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < palette->paletteBytes(); ++i) palette->palette()[i] = static_cast<uint8_t>(i);
    block_ = NewAttachedBlock(RawArchiveInfoTag, 6);
    std::memcpy(block_->payload.data(), "abcdef", 6);
    images_.push_back(std::move(palette));
    images_.push_back(std::move(LoadImages(DataPath("chelsea48.ppm"))[0]));
    images_.push_back(std::move(LoadImages(DataPath("logo4.bmp"))[0]));
    for (const auto& image : images_) widths_.push_back(image->width()), heights_.push_back(image->height());
    RecordOptions stored;
    stored.pack = false;
    RecordOptions nearLossless;
    nearLossless.maxError = 3;
    RecordOptions slow;
    slow.slowCoder = 1;
    records_.push_back(EncodeRecord(*images_[0], block_.get(), stored));
    records_.push_back(EncodeRecord(*images_[1], nullptr, nearLossless));
    records_.push_back(EncodeRecord(*images_[2], nullptr, slow));
    for (const EncodedRecord& r : records_) {
      offsets_.push_back(stream_.size());
      stream_ += RecordText(r);
    }
    expected_ = {{5, 3, HasAttachedBlock, 8, 0},
                 {widths_[1], heights_[1], Coded | FilterPath | PerChannel, 0, 3},
                 {widths_[2], heights_[2], Coded | SlowCoded, 0, 0}};
    if (records_[1].view().transposed()) {
      std::swap(expected_[1].width, expected_[1].height);
      expected_[1].flags |= Transposed;
    }
  }

  void CheckHead(const WalkedRecord& r, size_t i) {
    SCOPED_TRACE(i);
    const Expected& e = expected_[i];
    EXPECT_EQ(r.offset, offsets_[i]);
    EXPECT_EQ(r.size, RecordText(records_[i], false).size());
    EXPECT_EQ(r.view.header.width, e.width);
    EXPECT_EQ(r.view.header.height, e.height);
    EXPECT_EQ(r.view.header.format, records_[i].view().header.format);
    EXPECT_EQ(r.view.header.layout & ContainerFlags, e.flags);
    EXPECT_EQ(r.view.header.dataSize, records_[i].payloadSize());
    EXPECT_EQ(r.blockSize, e.blockSize);
    EXPECT_EQ(r.view.blockTag, e.blockSize ? RawArchiveInfoTag : 0u);
    EXPECT_EQ(r.maxError, e.maxError);
  }

  std::vector<std::unique_ptr<ImageRecord>> images_;
  std::vector<uint16_t> widths_, heights_;  // before coding (which may transpose)
  std::unique_ptr<AttachedBlock> block_;
  std::vector<EncodedRecord> records_;
  std::vector<uint64_t> offsets_;
  std::vector<Expected> expected_;
  std::string stream_;
};

TEST_F(RecordWalkTest, SkipGivesEachHeadInMemoryAndInAFile) {
  TempDir dir;
  WriteFileBytes(dir / "a.kwz", stream_);
  const int fd = open((dir / "a.kwz").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::vector<RecordWalk> walks;
  walks.emplace_back(Span(stream_));
  walks.emplace_back(fd);
  for (RecordWalk& walk : walks) {
    for (size_t i = 0; i < records_.size(); ++i) {
      ASSERT_EQ(walk.Skip(), WalkStep::Record);
      CheckHead(walk.record(), i);
      EXPECT_EQ(walk.record().checksum, ChecksumStatus::NotRead);
      EXPECT_TRUE(walk.record().view.payload.empty());
      const std::optional<std::span<const uint8_t>> block = walk.Block();
      ASSERT_TRUE(block);
      EXPECT_EQ(Bytes(*block), i == 0 ? std::string("abcdef\0\0", 8) : "");
    }
    EXPECT_EQ(walk.Skip(), WalkStep::End);
    EXPECT_EQ(walk.images(), 3);
    EXPECT_EQ(walk.otherBlocks(), 0);
  }
  close(fd);
}

TEST_F(RecordWalkTest, ReadGivesTheBytesAndTheChecksumStatus) {
  RecordWalk walk{Span(stream_)};
  for (size_t i = 0; i < records_.size(); ++i) {
    ASSERT_EQ(walk.Read(), WalkStep::Record);
    const WalkedRecord& r = walk.record();
    CheckHead(r, i);
    EXPECT_EQ(r.checksum, ChecksumStatus::Holds);
    const RecordView made = records_[i].view();
    EXPECT_EQ(Bytes(r.view.payload), Bytes(made.payload));
    EXPECT_EQ(Bytes(r.view.palette), Bytes(made.palette));
    EXPECT_EQ(Bytes(r.view.block), Bytes(made.block));
    const std::unique_ptr<ImageRecord> image = DecodeRecord(r.view);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), widths_[i]);
    if (i != 1) {  // 1 is near-lossless
      EXPECT_EQ(Pixels(*image), Pixels(*images_[i]));
    }
  }
  EXPECT_EQ(walk.Read(), WalkStep::End);
}

TEST_F(RecordWalkTest, ChecksumStatuses) {
  // Written without checksum records.
  std::string plain;
  for (const EncodedRecord& r : records_) plain += RecordText(r, false);
  RecordWalk walk{Span(plain)};
  for (size_t i = 0; i < records_.size(); ++i) {
    ASSERT_EQ(walk.Read(), WalkStep::Record);
    EXPECT_EQ(walk.record().checksum, ChecksumStatus::Absent);
  }

  // Cut before the last checksum record: the records carry checksums, so
  // the last one is not trusted; a cut on a boundary is seen at the end.
  const std::string cut = stream_.substr(0, stream_.size() - ChecksumRecordSize);
  RecordWalk cutWalk{Span(cut)};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(cutWalk.Read(), WalkStep::Record);
    EXPECT_EQ(cutWalk.record().checksum, ChecksumStatus::Holds);
  }
  EXPECT_EQ(cutWalk.Read(), WalkStep::Damaged);
  EXPECT_EQ(cutWalk.Read(), WalkStep::End);
  RecordWalk boundaryWalk{Span(stream_)};
  while (boundaryWalk.Read() == WalkStep::Record) {
  }
  EXPECT_TRUE(boundaryWalk.cutShort());
  const std::array<uint8_t, EndRecordSize> end =
      EndRecord({static_cast<uint32_t>(records_.size()), stream_.size()});
  const std::string ended = stream_ + Bytes(end);
  RecordWalk endedWalk{Span(ended)};
  while (endedWalk.Read() == WalkStep::Record) {
  }
  EXPECT_FALSE(endedWalk.cutShort());

  // A checksum that disagrees: the record is passed over, the next one read.
  std::string flipped = stream_;
  flipped[offsets_[1] - ChecksumRecordSize + 12] ^= 1;  // its CRC
  RecordWalk flippedWalk{Span(flipped)};
  EXPECT_EQ(flippedWalk.Read(), WalkStep::Damaged);
  EXPECT_EQ(flippedWalk.record().checksum, ChecksumStatus::Disagrees);
  ASSERT_EQ(flippedWalk.Read(), WalkStep::Record);
  CheckHead(flippedWalk.record(), 1);
  EXPECT_EQ(ReadMemoryRecords(flipped).records.front(), "damaged");
}

// The archives that must fail to decode: read from the file (payloads held
// whole or read as they are decoded) or walked in memory, none reads
// cleanly, and every way meets the same.
TEST(RecordWalkBadFilesTest, NoneReadsCleanlyEitherWay) {
  int files = 0;
  for (const std::string& name : ListDir(DataPath("bad"))) {
    if (name.size() < 4 || name.substr(name.size() - 4) != ".kwz") continue;
    SCOPED_TRACE(name);
    ++files;
    const std::string path = DataPath("bad/" + name);
    const StreamReading reading = ReadFileRecords(path);
    EXPECT_EQ(ReadMemoryRecords(ReadFileBytes(path)), reading);
    EXPECT_EQ(ReadFileRecords(path, 0), reading);
    const bool damaged = std::find(reading.records.begin(), reading.records.end(), "damaged") !=
                         reading.records.end();
    EXPECT_TRUE(reading.end != "end" || damaged);
  }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace kwz::test
