#include "container/archive_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "core/error_code.h"
#include "core/crc32c.h"
#include "container/record_round_trip.h"
#include "filter/transpose.h"
#include "test_util.h"

namespace kwz {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

std::unique_ptr<ImageRecord> MakeImage(int w, int h, int bits, bool palette, uint8_t seed = 1) {
  auto image = AllocImage(w, h, bits, palette, true);
  for (uint32_t i = 0; i < image->dataSize(); ++i) {
    image->pixels()[i] = static_cast<uint8_t>(i * 37 + seed);
  }
  for (size_t i = 0; i < image->paletteBytes(); ++i) {
    image->palette()[i] = static_cast<uint8_t>(i + seed);
  }
  return image;
}

std::string Bytes(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

bool SameImage(const ImageRecord& a, const ImageRecord& b) {
  return a.width() == b.width() && a.height() == b.height() && a.format() == b.format() &&
         a.rowBytes() == b.rowBytes() && a.dataSize() == b.dataSize() &&
         Bytes(a.pixels(), a.dataSize() + a.paletteBytes()) ==
             Bytes(b.pixels(), b.dataSize() + b.paletteBytes());
}

// Appends a stored record (coded records have tests of their own).
uint32_t Append(const std::string& path, ImageRecord& image, const AttachedBlock* block = nullptr) {
  ArchiveFile archive;
  archive.Open(path, false);
  RecordOptions options;
  options.pack = false;
  return archive.WriteImage(image, block, options);
}

TEST(ArchiveFileTest, StoredRecordsComeBackInOrder) {
  TempDir dir;
  const std::string path = dir / "a.kwz";
  auto grey = MakeImage(5, 3, 8, false, 1);
  grey->setFormat(8 | GreyFlag);
  auto palette = MakeImage(9, 4, 4, true, 2);
  auto colour = MakeImage(30000, 2, 24, false, 3);  // rows of 90000 bytes
  auto tiny = MakeImage(1, 1, 1, true, 4);
  EXPECT_EQ(Append(path, *grey), 15u);
  EXPECT_EQ(Append(path, *palette), 20u);
  EXPECT_EQ(Append(path, *colour), 180000u);
  EXPECT_EQ(Append(path, *tiny), 1u);

  ArchiveFile archive;
  archive.Open(path, true);
  for (const ImageRecord* expected : {grey.get(), palette.get(), colour.get(), tiny.get()}) {
    auto image = archive.ReadImage();
    ASSERT_TRUE(image);
    EXPECT_TRUE(SameImage(*image, *expected));
  }
  EXPECT_FALSE(archive.ReadImage());
  EXPECT_TRUE(archive.isOpen());  // a clean end, not bad data
  EXPECT_EQ(archive.imageCount(), 4);
}

TEST(ArchiveFileTest, StoredRecordLayoutIsExact) {
  TempDir dir;
  const std::string path = dir / "a.kwz";
  auto image = MakeImage(2, 2, 8, true);
  auto block = NewAttachedBlock(0x100, 0);
  EXPECT_EQ(block->size(), 4u);  // a block of 0 bytes still has 4
  ASSERT_EQ(Append(path, *image, block.get()), 4u);
  const std::string file = ReadFileBytes(path);
  ASSERT_EQ(file.size(), 4 + 16 + 8 + 4 + 4 + 768u + ChecksumRecordSize + EndRecordSize);
  EXPECT_EQ(file.substr(0, 4), std::string("\x81\x8A\x32\x30", 4));
  const auto* b = reinterpret_cast<const uint8_t*>(file.data());
  EXPECT_EQ(Load16(b + 4), 2);
  EXPECT_EQ(b[4 + 10], 0x88);  // 8 bits with PaletteFlag
  EXPECT_EQ(b[4 + 11], HasAttachedBlock);
  EXPECT_EQ(Load32(b + 4 + 12), 4u);
  EXPECT_EQ(Load32(b + 20), 0x100u);
  EXPECT_EQ(Load32(b + 24), 4u);
  // The checksum record: a skippable record holding the CRC-32C of the image
  // record's bytes and their count.
  const size_t c = file.size() - EndRecordSize - ChecksumRecordSize;
  EXPECT_EQ(file.substr(c, 4), std::string("\x81\x90\x32\x30", 4));
  EXPECT_EQ(file.substr(c + 4, 4), "CRCC");
  EXPECT_EQ(Load32(b + c + 8), 12u);
  EXPECT_EQ(Load32(b + c + 12), Crc32c(0, b, c));
  EXPECT_EQ(Load32(b + c + 16), c);
  EXPECT_EQ(Load32(b + c + 20), 0u);
  // The end record: one image record, the bytes before it.
  const size_t e = c + ChecksumRecordSize;
  EXPECT_EQ(file.substr(e, 4), std::string("\x81\x90\x32\x30", 4));
  EXPECT_EQ(file.substr(e + 4, 4), "KEND");
  EXPECT_EQ(Load32(b + e + 8), 12u);
  EXPECT_EQ(Load32(b + e + 12), 1u);
  EXPECT_EQ(Load32(b + e + 16), e);
  EXPECT_EQ(Load32(b + e + 20), 0u);
}

TEST(ArchiveFileTest, AttachedBlockTravelsWithItsImage) {
  TempDir dir;
  const std::string path = dir / "a.kwz";
  auto image = MakeImage(4, 4, 8, false);
  auto block = NewAttachedBlock(0x100, 6);
  ASSERT_EQ(block->size(), 8u);
  std::memcpy(block->payload.data(), "abcdef", 6);
  ASSERT_NE(Append(path, *image, block.get()), 0u);
  ASSERT_NE(Append(path, *image), 0u);

  ArchiveFile archive;
  archive.Open(path, true);
  std::unique_ptr<AttachedBlock> got;
  auto first = archive.ReadImage(&got);
  ASSERT_TRUE(first && got);
  EXPECT_EQ(got->tag, 0x100u);
  EXPECT_EQ(Bytes(got->payload.data(), got->size()), std::string("abcdef\0\0", 8));
  EXPECT_TRUE(first->layout() & HasAttachedBlock);
  auto second = archive.ReadImage(&got);
  ASSERT_TRUE(second);
  EXPECT_FALSE(got);
  EXPECT_TRUE(SameImage(*first, *second));
}

TEST(ArchiveFileTest, SkippableBlockRecordsAreReadOver) {
  TempDir dir;
  const std::string path = dir / "a.kwz";
  auto image = MakeImage(3, 3, 8, false);
  ASSERT_NE(Append(path, *image), 0u);
  const std::string record = ReadFileBytes(path);
  const std::string skippable = std::string("\x81\x90\x32\x30", 4) + "tag!" +
                                std::string("\x05\x00\x00\x00", 4) + "12345";
  WriteFileBytes(path, skippable + record + skippable + record + skippable);

  ArchiveFile archive;
  archive.Open(path, true);
  EXPECT_TRUE(archive.ReadImage());
  EXPECT_TRUE(archive.ReadImage());
  EXPECT_FALSE(archive.ReadImage());
  EXPECT_TRUE(archive.isOpen());
  EXPECT_EQ(archive.imageCount(), 2);
}

// Skipping gives each record's head and attached block without decoding;
// a record without pixels is passed over as damaged.
TEST(ArchiveFileTest, SkipImageGivesHeadsAndBlocks) {
  TempDir dir;
  const std::string path = dir / "a.kwz";
  auto image = MakeImage(4, 3, 8, true);
  auto block = NewAttachedBlock(0x100, 5);
  std::memcpy(block->payload.data(), "name!", 5);
  ASSERT_NE(Append(path, *image, block.get()), 0u);
  const size_t secondStart = ReadFileBytes(path).size() - EndRecordSize;
  ASSERT_NE(Append(path, *image), 0u);
  auto grey = MakeImage(4, 3, 8, false);
  ASSERT_NE(Append(path, *grey), 0u);
  std::string file = ReadFileBytes(path);
  file[file.size() - EndRecordSize - ChecksumRecordSize - 12 - 16 + 10] = 0;  // 0 bits: no pixels, the same extent
  WriteFileBytes(path, file);

  ArchiveFile archive;
  archive.Open(path, true);
  std::unique_ptr<AttachedBlock> got;
  ASSERT_TRUE(archive.SkipImage(&got));
  EXPECT_EQ(archive.record().view.header.width, 4);
  EXPECT_EQ(archive.record().view.header.dataSize, 12u);
  EXPECT_EQ(archive.record().checksum, ChecksumStatus::NotRead);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->tag, 0x100u);
  EXPECT_EQ(Bytes(got->payload.data(), got->size()), std::string("name!\0\0\0", 8));
  ASSERT_TRUE(archive.SkipImage(&got));
  EXPECT_FALSE(got);
  EXPECT_EQ(archive.record().offset, secondStart);
  EXPECT_FALSE(archive.SkipImage());
  EXPECT_EQ(archive.fault(), RecordFault::Damaged);
  EXPECT_FALSE(archive.SkipImage());
  EXPECT_EQ(archive.fault(), RecordFault::None);
  EXPECT_TRUE(archive.isOpen());
  EXPECT_EQ(archive.imageCount(), 3);
}

// ReadUndecoded meets what ReadImage meets, without the image: the same
// heads, blocks, error bounds and faults, and RestoredGeometry is the decoded
// image's (transposed records and attached blocks among the generated
// archives). Only a coded stream that does not decode under an agreeing
// checksum reads undecoded where ReadImage finds it damaged.
TEST(ArchiveFileTest, ReadUndecodedMeetsWhatReadImageMeetsButTheDecoding) {
  std::vector<std::string> paths;
  for (const char* folder : {"conformance", "conformance/random"}) {
    const std::string dir = test::SharedPath(folder);
    if (dir.empty()) continue;
    for (const std::string& name : test::ListDir(dir)) {
      if (name.size() > 4 && name.substr(name.size() - 4) == ".kwz") paths.push_back(dir + "/" + name);
    }
  }
  paths.push_back(test::DataPath("bad/checksum_disagrees.kwz"));
  paths.push_back(test::DataPath("bad/depth_zero.kwz"));
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    ArchiveFile decoded, undecoded;
    decoded.Open(path, true);
    undecoded.Open(path, true);
    for (;;) {
      std::unique_ptr<AttachedBlock> block, undecodedBlock;
      const std::unique_ptr<ImageRecord> image = decoded.ReadImage(&block);
      const bool read = undecoded.ReadUndecoded(&undecodedBlock);
      ASSERT_EQ(read, image != nullptr);
      EXPECT_EQ(undecoded.fault(), decoded.fault());
      EXPECT_EQ(undecoded.isOpen(), decoded.isOpen());
      if (!read && decoded.fault() != RecordFault::Damaged) break;
      if (!read) continue;
      const WalkedRecord& r = undecoded.record();
      EXPECT_EQ(r.offset, decoded.record().offset);
      EXPECT_EQ(r.maxError, decoded.state().maxError);
      const std::optional<ImageHeader> geometry = RestoredGeometry(r.view.header);
      ASSERT_TRUE(geometry);
      EXPECT_EQ(geometry->width, image->width());
      EXPECT_EQ(geometry->height, image->height());
      EXPECT_EQ(geometry->rowBytes, image->rowBytes());
      ASSERT_EQ(undecodedBlock != nullptr, block != nullptr);
      if (block) {
        EXPECT_TRUE(undecodedBlock->payload == block->payload);
      }
    }
  }
  // Its checksum record agrees with a stream that runs out.
  ArchiveFile archive;
  archive.Open(test::DataPath("bad/fast_stream_runs_out.kwz"), true);
  EXPECT_TRUE(archive.ReadUndecoded());
  EXPECT_EQ(archive.record().checksum, ChecksumStatus::Holds);
  archive.Open(test::DataPath("bad/fast_stream_runs_out.kwz"), true);
  EXPECT_FALSE(archive.ReadImage());
  EXPECT_EQ(archive.fault(), RecordFault::Damaged);
}

TEST(ArchiveFileTest, AppendingCountsTheRecordsAlreadyThere) {
  TempDir dir;
  const std::string path = dir / "a.kwz";
  auto image = MakeImage(3, 3, 8, false);
  ArchiveFile archive;
  archive.Open(path, false);
  RecordOptions options;
  ASSERT_NE(archive.WriteImage(*image, nullptr, options), 0u);
  ASSERT_NE(archive.WriteImage(*image, nullptr, options), 0u);
  archive.Close();
  archive.Open(path, false);
  ASSERT_NE(archive.WriteImage(*image, nullptr, options), 0u);
  EXPECT_EQ(archive.imageCount(), 3);
}

// Discard removes an archive only when this object made it and nobody else
// appended to it; a run that opened it meanwhile then fails to append rather
// than writing into a removed file.
TEST(ArchiveFileTest, DiscardRemovesOnlyAnArchiveOfItsOwn) {
  TempDir dir;
  auto image = MakeImage(3, 3, 8, false);
  RecordOptions options;
  const std::string own = dir / "own.kwz";
  {
    ArchiveFile archive;
    archive.Open(own, false);
    ASSERT_NE(archive.WriteImage(*image, nullptr, options), 0u);
    archive.Discard(own);
    EXPECT_FALSE(test::PathExists(own));
  }
  const std::string old = dir / "old.kwz";
  ASSERT_NE(Append(old, *image), 0u);
  {
    ArchiveFile archive;
    archive.Open(old, false);
    ASSERT_NE(archive.WriteImage(*image, nullptr, options), 0u);
    archive.Discard(old);
    EXPECT_TRUE(test::PathExists(old));
  }
  // Two runs on one new archive: the other appends before the first fails,
  // or after.
  for (const bool otherAppendsFirst : {true, false}) {
    const std::string path = dir / (otherAppendsFirst ? "shared.kwz" : "gone.kwz");
    ArchiveFile first, second;
    first.Open(path, false);
    second.Open(path, false);
    if (otherAppendsFirst) {
      ASSERT_NE(second.WriteImage(*image, nullptr, options), 0u);
    }
    first.Discard(path);
    EXPECT_EQ(test::PathExists(path), otherAppendsFirst);
    if (!otherAppendsFirst) {
      EXPECT_EQ(second.WriteImage(*image, nullptr, options), 0u);
    }
  }
}

// An append that fails part-way (here at a file-size limit, as `ulimit -f`
// sets one) leaves the archive byte for byte as it was, wherever the limit
// cuts the record: before it, in its head, in its payload, in its checksum
// record.
TEST(ArchiveFileTest, AFailedAppendLeavesTheArchiveAsItWas) {
  TempDir dir;
  const std::string path = dir / "a.kwz";
  auto first = MakeImage(6, 4, 8, true, 1);
  ASSERT_NE(Append(path, *first), 0u);
  const std::string before = ReadFileBytes(path);
  const uint64_t record = 4 + 16 + 40 * 30 * 3 + ChecksumRecordSize;
  for (const uint64_t room : {uint64_t{0}, uint64_t{10}, uint64_t{120}, record - 5, record}) {
    SCOPED_TRACE(room);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The limit holds for this process only; a write beyond it fails
      // (EFBIG) instead of ending the process.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{before.size() + room, before.size() + room};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
      auto image = MakeImage(40, 30, 24, false, 2);
      _exit(Append(path, *image) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const bool fits = room >= record;
    EXPECT_EQ(WEXITSTATUS(status), fits ? 1 : 0);
    const std::string after = ReadFileBytes(path);
    if (fits) {
      // The new end record is in place of the old one.
      EXPECT_EQ(after.size(), before.size() + record);
      EXPECT_TRUE(after.substr(0, before.size() - EndRecordSize) ==
                  before.substr(0, before.size() - EndRecordSize));
    } else {
      EXPECT_EQ(after.size(), before.size());
      EXPECT_TRUE(after == before);
    }
  }
}

TEST(ArchiveFileTest, OpenReportsMissingAndDamagedFiles) {
  TempDir dir;
  ArchiveFile archive;
  try {
    archive.Open(dir / "missing.kwz", true);
    FAIL();
  } catch (const KwzError& e) {
    EXPECT_EQ(e.code(), ErrorCode::CantOpen);
  }
  WriteFileBytes(dir / "bad.kwz", "\x81\x8A\x32\x31 not a record");
  try {
    archive.Open(dir / "bad.kwz", false);
    FAIL();
  } catch (const KwzError& e) {
    EXPECT_EQ(e.code(), ErrorCode::BadFile);
    EXPECT_EQ(e.argument(), dir / "bad.kwz");
  }
  // An empty file is an empty archive.
  WriteFileBytes(dir / "empty.kwz", "");
  archive.Open(dir / "empty.kwz", true);
  EXPECT_FALSE(archive.ReadImage());
  EXPECT_TRUE(archive.isOpen());
}

// A valid two-record file with one field of the second record changed.
struct Damage {
  const char* name;
  size_t offset;  // into the second record
  std::string bytes;
};

// In a file whose records carry checksum records, a damaged record is passed
// over whether or not its lengths still lead to the next record: the next
// record that its checksum record vouches for is found.
TEST(ArchiveFileTest, DamagedRecordsAreSkippedAndTheNextOneFound) {
  TempDir dir;
  const std::string path = dir / "a.kwz";
  auto image = MakeImage(4, 4, 8, true);
  ASSERT_NE(Append(path, *image), 0u);
  const std::string one = ReadFileBytes(path);
  const size_t crc = one.size() - EndRecordSize - ChecksumRecordSize + 12;
  const Damage cases[] = {
      {"wrong magic", 1, "\x8B"},
      {"wrong version", 3, "\x31"},
      {"palette with 16 bits", 4 + 10, "\x90"},
      {"no bits per pixel", 4 + 10, "\x80"},  // the palette size changes too
      {"40 bits per pixel", 4 + 10, "\x28"},
      {"data size not the geometry's", 4 + 12, "\x11"},
      {"stored bytes flagged as coded", 4 + 11, "\x20"},
      {"block past the end", 4 + 11, "\x80"},
      {"transposed sub-byte pixels", 4 + 10, std::string("\x84\x02", 2)},
      {"width changed", 4, "\x05"},
      {"pixel changed", 4 + 16 + 5, "\x77"},
      {"palette changed", 4 + 16 + 16 + 100, "\x01"},
      {"checksum changed", crc, std::string(1, static_cast<char>(one[crc] ^ 1))},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    // Three copies of a one-record file: each end record counts its own.
    std::string three = one + one + one;
    three.replace(one.size() + c.offset, c.bytes.size(), c.bytes);
    WriteFileBytes(path, three);
    // A walk over the bytes in memory meets the same, and so does a reading
    // of the payloads as they are decoded.
    EXPECT_EQ(test::ReadMemoryRecords(three), test::ReadFileRecords(path));
    EXPECT_EQ(test::ReadMemoryRecords(three), test::ReadFileRecords(path, 0));
    ArchiveFile archive;
    archive.Open(path, true);
    EXPECT_TRUE(archive.ReadImage());
    EXPECT_FALSE(archive.ReadImage());
    EXPECT_EQ(archive.fault(), RecordFault::Damaged);
    EXPECT_TRUE(archive.ReadImage());
    EXPECT_EQ(archive.fault(), RecordFault::None);
    EXPECT_FALSE(archive.ReadImage());
    EXPECT_TRUE(archive.isOpen());
  }
}

TEST(ArchiveFileTest, EveryTruncationIsACleanEndOrBadData) {
  TempDir dir;
  const std::string path = dir / "a.kwz";
  auto image = MakeImage(5, 2, 8, true);
  auto block = NewAttachedBlock(7, 5);
  ASSERT_NE(Append(path, *image, block.get()), 0u);
  ASSERT_NE(Append(path, *image), 0u);
  const std::string whole = ReadFileBytes(path);
  // The block makes record one longer.
  const size_t firstEnd = (whole.size() - EndRecordSize) / 2 + 4 + 4;
  for (size_t len = 1; len < whole.size(); ++len) {
    SCOPED_TRACE(len);
    WriteFileBytes(path, whole.substr(0, len));
    EXPECT_EQ(test::ReadMemoryRecords(whole.substr(0, len)), test::ReadFileRecords(path));
    EXPECT_EQ(test::ReadMemoryRecords(whole.substr(0, len)), test::ReadFileRecords(path, 0));
    ArchiveFile archive;
    try {
      archive.Open(path, true);
    } catch (const KwzError& e) {
      EXPECT_EQ(e.code(), ErrorCode::BadFile);
      continue;
    }
    std::unique_ptr<AttachedBlock> got;
    bool damaged = false;
    for (;;) {
      if (archive.ReadImage(&got)) continue;
      if (archive.fault() != RecordFault::Damaged) break;
      damaged = true;
    }
    // A cut that leaves the first record alone reads as a file written
    // without checksum records. A cut on a later record boundary is seen by
    // the missing end record; every other cut is damage.
    const size_t secondEnd = whole.size() - EndRecordSize;
    const bool cutShort = archive.isOpen() && archive.cutShort();
    EXPECT_EQ(cutShort && !damaged, len == firstEnd || len == secondEnd);
    EXPECT_EQ(archive.isOpen() && !damaged && !cutShort, len == firstEnd - ChecksumRecordSize);
  }
}

TEST(ArchiveFileTest, TransposeSwapsRowsAndColumns) {
  auto image = AllocImage(3, 2, 16, false, false);
  const uint8_t pixels[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::memcpy(image->pixels(), pixels, 12);
  TransposeImage(*image);
  EXPECT_EQ(image->width(), 2);
  EXPECT_EQ(image->height(), 3);
  EXPECT_EQ(image->rowBytes(), 4u);
  EXPECT_TRUE(image->layout() & Transposed);
  const uint8_t expected[12] = {1, 2, 7, 8, 3, 4, 9, 10, 5, 6, 11, 12};
  EXPECT_EQ(std::memcmp(image->pixels(), expected, 12), 0);
  TransposeImage(*image);
  EXPECT_EQ(std::memcmp(image->pixels(), pixels, 12), 0);
  EXPECT_FALSE(image->layout() & Transposed);
}

}  // namespace
}  // namespace kwz
