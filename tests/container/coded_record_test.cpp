// Coded image records: real images through the coders and back, the stored
// fallback, and damaged coded records.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <span>

#include "image/bmp.h"
#include "image/pnm.h"
#include "container/archive_file.h"
#include "filter/filter_template.h"
#include "test_util.h"

namespace kwz {
namespace {

using test::DataPath;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

std::string Bytes(const ImageRecord& image) {
  return std::string(reinterpret_cast<const char*>(image.pixels()),
                     image.dataSize() + image.paletteBytes());
}

std::unique_ptr<ImageRecord> Load(const std::string& name) {
  const std::string path = DataPath(name);
  return name.substr(name.size() - 3) == "bmp" ? ReadBmp(path) : ReadPnm(path);
}

uint32_t Append(const std::string& path, ImageRecord& image, bool pack = true,
                uint32_t templateValue = 0, int slowCoder = 0) {
  ArchiveFile archive;
  archive.Open(path, false);
  RecordOptions options;
  options.pack = pack;
  options.slowCoder = slowCoder;
  options.autoCoder = false;  // the setting's own path, which the tests look at
  if (templateValue != 0) {
    options.templateUsage = 2;
    options.templateValue = templateValue;
  }
  return archive.WriteImage(image, nullptr, options);
}

std::string Concatenated(const EncodedRecord& record) {
  std::string bytes;
  // Named: the pieces point into it, so it must outlive the loop.
  const RecordBytes all(record.view());
  for (const std::span<const uint8_t> piece : all.pieces()) {
    bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
  }
  return bytes;
}

uint8_t LayoutOfFirstRecord(const std::string& path) {
  return static_cast<uint8_t>(ReadFileBytes(path)[4 + 11]);
}

TEST(CodedRecordTest, ImagesOfEveryDepthComeBackExactly) {
  for (const char* name : {"coffee8.bmp", "horse1.bmp", "logo4.bmp", "camera64.pgm",
                           "chelsea48.ppm", "horse.pbm"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string path = dir / "a.kwz";
    auto image = Load(name);
    ASSERT_TRUE(image);
    const std::string original = Bytes(*image);
    const uint32_t n = Append(path, *image);
    ASSERT_GT(n, 0u);
    EXPECT_LT(n, image->dataSize());
    EXPECT_EQ(n % 4, 0u);
    // Images deeper than 4 bits go through the filters.
    const uint8_t expected = image->bitsPerPixel() > 4 ? Coded | FilterPath : Coded;
    EXPECT_EQ(LayoutOfFirstRecord(path) & (Coded | FilterPath | SlowCoded), expected);
    // The payload, headers and palette make up the whole file.
    EXPECT_EQ(ReadFileBytes(path).size(),
              4 + 16 + n + image->paletteBytes() + ChecksumRecordSize + EndRecordSize);
    ArchiveFile archive;
    archive.Open(path, true);
    auto back = archive.ReadImage();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width(), image->width());
    EXPECT_EQ(back->height(), image->height());
    EXPECT_EQ(back->format(), image->format());
    EXPECT_EQ(Bytes(*back), original);
    EXPECT_FALSE(archive.ReadImage());
    EXPECT_TRUE(archive.isOpen());
  }
}

TEST(CodedRecordTest, CodingTwiceGivesTheSameBytes) {
  TempDir dir;
  auto image = Load("chelsea48.ppm");
  ASSERT_TRUE(image);
  Append(dir / "a.kwz", *image);
  Append(dir / "b.kwz", *image);
  EXPECT_EQ(ReadFileBytes(dir / "a.kwz"), ReadFileBytes(dir / "b.kwz"));
}

TEST(CodedRecordTest, StoredWhenSmallUnpackedOrIncompressible) {
  std::mt19937 rng(5);
  auto noise = AllocImage(64, 64, 8, false, true);
  noise->setFormat(8 | GreyFlag);
  for (uint32_t i = 0; i < noise->dataSize(); ++i) noise->pixels()[i] = static_cast<uint8_t>(rng());
  auto tiny = AllocImage(15, 1, 8, false, true);  // 15 data bytes
  tiny->setFormat(8 | GreyFlag);
  auto photo = Load("camera64.pgm");
  struct Case {
    const char* name;
    ImageRecord* image;
    bool pack;
  } cases[] = {{"noise", noise.get(), true}, {"under 16 bytes", tiny.get(), true},
               {"pack off", photo.get(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string original = Bytes(*c.image);
    EXPECT_EQ(Append(dir / "a.kwz", *c.image, c.pack), c.image->dataSize());
    EXPECT_EQ(LayoutOfFirstRecord(dir / "a.kwz") & Coded, 0);
    EXPECT_EQ(Bytes(*c.image), original);
    ArchiveFile archive;
    archive.Open(dir / "a.kwz", true);
    auto back = archive.ReadImage();
    ASSERT_TRUE(back);
    EXPECT_EQ(Bytes(*back), original);
  }
}

// An incompressible colour image is stored with its own pixels and geometry
// whatever the coding did to it first: read only (lossless per channel, no
// copy kept), transposed (transposed back), transposed and transformed in
// place by the joint path (the copy taken after the transposition goes back,
// then the transposition is undone), coded by a slow-coder model on the
// joint path (no copy kept: the model writes back what it reads), with the
// fast coding tried before or after it.
TEST(CodedRecordTest, StoredColourImageKeepsItsPixelsAfterEveryPath) {
  std::mt19937 rng(9);
  auto noise = AllocImage(96, 40, 24, false, true);
  noise->setFormat(24);
  for (uint32_t i = 0; i < noise->dataSize(); ++i) noise->pixels()[i] = static_cast<uint8_t>(rng());
  ChannelRecord channels[4];
  ResetChannels(channels);
  // A filter that changes every channel on the joint path.
  for (int c = 0; c < 3; ++c) channels[c].mode = MakeMode(1, false, false);
  ChannelRecord models[4];
  ResetChannels(models);
  for (int c = 0; c < 3; ++c) models[c].mode = MakeMode(2, c != 0, true);
  struct Case {
    const char* name;
    uint32_t templateValue;
    int slowCoder = 0;
  } cases[] = {{"searched", 0},
               {"per channel, transposed", MakeTemplate(channels, 3, false, true, true)},
               {"joint, transposed", MakeTemplate(channels, 3, false, false, true)},
               {"joint", MakeTemplate(channels, 3, false, false, false)},
               {"slow, searched", 0, 1},
               {"slow, joint model", MakeTemplate(models, 3, true, false, false), 1},
               {"slow, joint model, transposed", MakeTemplate(models, 3, true, false, true), 1}};
  const std::string original = Bytes(*noise);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    EXPECT_EQ(Append(dir / "a.kwz", *noise, true, c.templateValue, c.slowCoder),
              noise->dataSize());
    EXPECT_EQ(LayoutOfFirstRecord(dir / "a.kwz") & Coded, 0);
    EXPECT_EQ(noise->width(), 96);
    EXPECT_EQ(noise->height(), 40);
    EXPECT_EQ(Bytes(*noise), original);
    ArchiveFile archive;
    archive.Open(dir / "a.kwz", true);
    auto back = archive.ReadImage();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width(), 96);
    EXPECT_EQ(Bytes(*back), original);
  }
}

// A coding may give the image's pixel memory back once its planes are taken
// (lossless per channel), or change the pixels without keeping a copy (the
// joint path's filters, near-lossless reconstructions), when the caller can
// give them again (forced here for small images): the bytes are those of a
// coding that keeps the image, and a stored fallback, or the next coding
// tried, gets the pixels again from the caller's source.
TEST(CodedRecordTest, ImageGivenBackWhileCodedCodesTheSameAndRereadsWhenStored) {
  std::mt19937 rng(11);
  auto noise = AllocImage(80, 50, 24, false, true);
  noise->setFormat(24);
  for (uint32_t i = 0; i < noise->dataSize(); ++i) noise->pixels()[i] = static_cast<uint8_t>(rng());
  auto photo = Load("chelsea48.ppm");
  ASSERT_TRUE(photo);
  // Filters that change the pixels on the joint path: the median for the
  // fast coder, decorrelation alone for the slow coder's pixel model.
  ChannelRecord median[4];
  ResetChannels(median);
  for (int c = 0; c < 3; ++c) median[c].mode = MakeMode(1, false, c != 0);
  ChannelRecord decorrelated[4];
  ResetChannels(decorrelated);
  for (int c = 1; c < 3; ++c) decorrelated[c].mode = MakeMode(0, false, true);
  struct Case {
    const char* name;
    uint32_t templateValue = 0;
    int slowCoder = 0;
    int maxError = 0;
    bool keepSmallest = true;
    bool photoStored = false;
  } cases[] = {{"searched"},
               {"joint", MakeTemplate(median, 3, false, false, false)},
               {"joint, transposed", MakeTemplate(median, 3, false, false, true)},
               {"near-lossless", 0, 0, 2},
               {"slow, searched", 0, 1},
               {"slow, near-lossless", 0, 1, 2},
               // The pixel model codes the photo's colours in more than their bytes.
               {"slow, joint pixel model", MakeTemplate(decorrelated, 3, true, false, false), 1, 0,
                false, true}};
  for (const ImageRecord* source : {photo.get(), noise.get()}) {
    const std::string original = Bytes(*source);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (source == noise.get() ? ", noise" : ", photo"));
      // A fresh copy for each coding: a coded record leaves its image changed.
      auto fresh = [&] {
        auto image = AllocImage(static_cast<int>(source->width()), static_cast<int>(source->height()),
                                source->bitsPerPixel(), false, true);
        image->setFormat(source->format());
        std::memcpy(image->pixels(), source->pixels(), source->dataSize());
        return image;
      };
      RecordOptions kept;
      kept.autoCoder = false;
      kept.slowCoder = c.slowCoder;
      kept.maxError = c.maxError;
      kept.keepSmallest = c.keepSmallest;
      if (c.templateValue != 0) {
        kept.templateUsage = 2;
        kept.templateValue = c.templateValue;
      }
      auto keeping = fresh();
      const std::string referenceBytes = Concatenated(EncodeRecord(*keeping, nullptr, kept));

      int rereads = 0;
      RecordOptions dropping = kept;
      dropping.dropFrom = 0;
      dropping.reread = [&](ImageRecord& again) {
        ++rereads;
        ASSERT_EQ(again.dataSize(), source->dataSize());
        ASSERT_EQ(again.width(), source->width());
        std::memcpy(again.pixels(), original.data(), again.dataSize());
      };
      auto image = fresh();
      const EncodedRecord record = EncodeRecord(*image, nullptr, dropping);
      EXPECT_EQ(Concatenated(record), referenceBytes);
      const uint8_t layout = record.view().header.layout;
      const bool stored = (layout & Coded) == 0;
      // Near-losslessly even the noise codes smaller.
      EXPECT_EQ(stored, source == noise.get() ? c.maxError == 0 : c.photoStored);
      if (c.templateValue != 0 && !stored) {
        EXPECT_EQ(layout & (PerChannel | SlowCoded), c.slowCoder ? SlowCoded : 0);
      }
      // Under the slow coder the fast coding runs first and gives the image
      // back changed or dropped.
      if (c.slowCoder && c.keepSmallest) {
        EXPECT_GE(rereads, 1);
      } else {
        EXPECT_EQ(rereads, stored ? 1 : 0);
      }
      if (stored) {
        EXPECT_EQ(image->width(), source->width());
        EXPECT_EQ(image->height(), source->height());
        EXPECT_EQ(Bytes(*image), original);
      } else if (c.maxError == 0) {
        const std::unique_ptr<ImageRecord> back = DecodeRecord(record.view());
        ASSERT_TRUE(back);
        EXPECT_EQ(Bytes(*back), original);
      }
    }
  }
}

// Reads every record; true when all came back and none was damaged or cut
// short (the file may also end as bad data, which is fine for damaged input,
// as long as nothing crashes).
bool ReadsCleanly(const std::string& path, int records) {
  ArchiveFile archive;
  try {
    archive.Open(path, true);
  } catch (...) {
    return false;
  }
  int n = 0;
  bool faults = false;
  for (;;) {
    const bool image = archive.ReadImage() != nullptr;
    faults = faults || archive.fault() != RecordFault::None;
    if (!image) break;
    ++n;
  }
  return archive.isOpen() && n == records && !faults && !archive.cutShort();
}

// Every cut and 3000 random flips under the label "long"; a sample in the suite.
class CodedRecordSweep : public testing::TestWithParam<bool> {};

TEST_P(CodedRecordSweep, TruncatedAndBitFlippedRecordsNeverCrash) {
  TempDir dir;
  const std::string path = dir / "a.kwz";
  auto grey = Load("camera64.pgm");
  auto palette = Load("logo4.bmp");
  ASSERT_TRUE(grey && palette);
  ASSERT_GT(Append(path, *grey), 0u);
  ASSERT_GT(Append(path, *palette), 0u);
  const std::string whole = ReadFileBytes(path);
  ASSERT_TRUE(ReadsCleanly(path, 2));

  const std::string damaged = dir / "d.kwz";
  const std::vector<size_t> lengths = test::SweepCases(test::Steps(1, whole.size(), 1), 300, GetParam());
  int refused = 0;
  for (size_t len : lengths) {
    WriteFileBytes(damaged, whole.substr(0, len));
    refused += !ReadsCleanly(damaged, 2);
  }
  EXPECT_EQ(refused, static_cast<int>(lengths.size()));

  std::mt19937 rng(11);
  const int trials = GetParam() ? 3000 : 300;
  for (int trial = 0; trial < trials; ++trial) {
    std::string bytes = whole;
    const size_t bit = rng() % (bytes.size() * 8);
    bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (1 << (bit % 8)));
    WriteFileBytes(damaged, bytes);
    ReadsCleanly(damaged, 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Sampled, CodedRecordSweep, testing::Values(false),
                         [](const auto&) { return "sample"; });
INSTANTIATE_TEST_SUITE_P(Long, CodedRecordSweep, testing::Values(true),
                         [](const auto&) { return "all"; });

}  // namespace
}  // namespace kwz
