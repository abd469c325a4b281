// kwz::Decode gives back what was encoded (exactly, or within the bound),
// reads the program's archives of every depth as the table in kwz.hpp says,
// and refuses damaged streams with Error(BadData), never more.
#include <gtest/gtest.h>

#include <cstdlib>

#include "api/api_support.h"
#include "kwz/kwz.hpp"
#include "test_util.h"

namespace kwz::test {
namespace {

int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int worst = a.size() == b.size() ? 0 : 256;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

TEST(LibraryDecodeTest, GivesBackTheEncodedPixels) {
  const char* files[] = {"camera64.pgm", "chelsea48.ppm", "chelsea23_rgba.pam"};
  const EncodeOptions settings[] = {
      {}, {.slow = true}, {.maxError = 3}, {.maxError = 2, .slow = true}, {.filters = false}};
  for (const char* file : files) {
    const Pixels p = ReadNetpbm(DataPath(file));
    for (const EncodeOptions& o : settings) {
      SCOPED_TRACE(std::string(file) + " E" + std::to_string(o.maxError) + (o.slow ? " S" : ""));
      const std::vector<Image> images = Decode(Encode(p.view(), o));
      ASSERT_EQ(images.size(), 1u);
      const Image& image = images[0];
      EXPECT_EQ(image.width, p.width);
      EXPECT_EQ(image.height, p.height);
      EXPECT_EQ(image.channels, p.channels);
      EXPECT_EQ(image.bitsPerPixel, static_cast<int>(8 * p.channels));
      EXPECT_LE(MaxDifference(image.pixels, p.samples), o.maxError);
    }
  }
}

TEST(LibraryDecodeTest, ReadsTheProgramsArchivesOfEveryDepth) {
  if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick not installed";
  struct Source {
    const char* file;
    uint32_t channels;
    int bits;
  };
  const Source sources[] = {
      {"camera64.pgm", 1, 8},
      {"horse.pbm", 3, 1},  // read as two palette colours, white and black
      {"chelsea23_core_pal4.bmp", 3, 4},
      {"chelsea23_core_pal8.bmp", 3, 8},
      {"chelsea23_555.bmp", 3, 16},
      {"chelsea48.ppm", 3, 24},
      {"chelsea23_v5_alpha.bmp", 4, 32},
  };
  for (const Source& s : sources) {
    SCOPED_TRACE(s.file);
    const std::vector<Image> images = Decode(ProgramArchive(DataPath(s.file), {}));
    ASSERT_EQ(images.size(), 1u);
    const Image& image = images[0];
    EXPECT_EQ(image.channels, s.channels);
    EXPECT_EQ(image.bitsPerPixel, s.bits);
    // ImageMagick's reading of the source, in the image's channels.
    const std::string rgba = ImageMagickRgba(DataPath(s.file));
    ASSERT_EQ(rgba.size(), size_t{4} * image.width * image.height);
    std::vector<uint8_t> expected;
    for (size_t i = 0; i < rgba.size(); i += 4) {
      const auto sample = [&](size_t c) { return static_cast<uint8_t>(rgba[i + c]); };
      for (size_t c = 0; c < s.channels; ++c) expected.push_back(sample(c));
    }
    EXPECT_EQ(image.pixels, expected);
  }
}

TEST(LibraryDecodeTest, ReadsEveryImageOfConcatenatedStreams) {
  const Pixels grey = ReadNetpbm(DataPath("camera64.pgm"));
  const Pixels rgb = ReadNetpbm(DataPath("chelsea48.ppm"));
  std::vector<uint8_t> stream = Encode(grey.view());
  // A skippable record of some other tag between the images is read over.
  const uint8_t other[] = {0x81, 0x90, 0x32, 0x30, 'X', 'Y', 'Z', 'W', 4, 0, 0, 0, 1, 2, 3, 4};
  stream.insert(stream.end(), std::begin(other), std::end(other));
  const std::vector<uint8_t> second = Encode(rgb.view(), {.slow = true});
  stream.insert(stream.end(), second.begin(), second.end());
  const std::vector<Image> images = Decode(stream);
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].pixels, grey.samples);
  EXPECT_EQ(images[1].pixels, rgb.samples);
  EXPECT_TRUE(Decode({}).empty());
}

// Decode either gives the images or throws Error(BadData).
void ExpectRefusedOrWhole(std::span<const uint8_t> bytes) {
  try {
    for (const Image& image : Decode(bytes)) {
      EXPECT_EQ(image.pixels.size(), size_t{image.width} * image.height * image.channels);
    }
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), Status::BadData) << e.what();
  }
  try {
    Inspect(bytes);
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), Status::BadData) << e.what();
  }
}

TEST(LibraryDecodeTest, DamagedStreamsAreRefused) {
  const Pixels p = ReadNetpbm(DataPath("chelsea48.ppm"));
  for (const EncodeOptions& o : {EncodeOptions{}, EncodeOptions{.slow = true}}) {
    const std::vector<uint8_t> stream = Encode(p.view(), o);
    // The image record ends where its checksum record begins, followed by
    // the end record. Without them it is a stream written without checksums.
    const size_t recordEnd = stream.size() - 48;
    for (size_t cut = 1; cut < stream.size(); cut += 7) {
      const std::span<const uint8_t> head(stream.data(), cut);
      if (cut != recordEnd) {
        EXPECT_THROW(Decode(head), Error) << cut;
      }
      ExpectRefusedOrWhole(head);
    }
    // A flipped bit in the image record is caught by its checksum, in the
    // checksum record or the end record by their absence.
    for (size_t at = 0; at < stream.size(); at += 3) {
      std::vector<uint8_t> flipped = stream;
      flipped[at] ^= static_cast<uint8_t>(1 << (at % 8));
      EXPECT_THROW(Decode(flipped), Error) << at << " of " << stream.size();
      ExpectRefusedOrWhole(flipped);
    }
  }
  try {
    const std::vector<uint8_t> noise = {1, 2, 3, 4, 5, 6};
    Decode(noise);
    ADD_FAILURE() << "noise decoded";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), Status::BadData);
    EXPECT_NE(std::string(e.what()).find("not a kwz record"), std::string::npos) << e.what();
  }
}

TEST(LibraryDecodeTest, ImagesAboveThePixelLimitAreRefusedBeforeDecoding) {
  const Pixels p = ReadNetpbm(DataPath("camera64.pgm"));
  const std::vector<uint8_t> stream = Encode(p.view());
  EXPECT_EQ(Decode(stream, {.maxPixels = 64 * 64}).size(), 1u);
  try {
    Decode(stream, {.maxPixels = 64 * 64 - 1});
    ADD_FAILURE() << "not refused";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), Status::TooLarge);
  }
}

TEST(LibraryInspectTest, DescribesEachRecordWithoutDecoding) {
  const std::string file = DataPath("chelsea48.ppm");
  std::vector<uint8_t> stream = ProgramArchive(file, {"-S", "-E2"});
  const std::vector<uint8_t> fast = ProgramArchive(DataPath("camera64.pgm"), {"-F-"});
  const std::vector<uint8_t> stored = ProgramArchive(DataPath("chelsea23_rgba.pam"), {"-N"});
  stream.insert(stream.end(), fast.begin(), fast.end());
  stream.insert(stream.end(), stored.begin(), stored.end());
  std::vector<RecordInfo> records = Inspect(stream);
  ASSERT_EQ(records.size(), 3u);
  const RecordInfo& slow = records[0];
  EXPECT_EQ(slow.offset, 0u);
  EXPECT_EQ(slow.width, 48u);
  EXPECT_EQ(slow.bitsPerPixel, 24);
  EXPECT_EQ(slow.coder, RecordInfo::Coder::Slow);
  EXPECT_NE(slow.path, RecordInfo::Path::Whole);
  EXPECT_EQ(slow.maxError, 2);
  EXPECT_EQ(slow.pixelBytes, 48u * slow.height * 3);
  EXPECT_LT(slow.codedBytes, slow.pixelBytes);
  EXPECT_EQ(slow.checksum, RecordInfo::Checksum::Holds);
  EXPECT_FALSE(slow.damaged);
  EXPECT_EQ(records[1].offset, slow.size + 24 + 24);  // its checksum record, the end record
  EXPECT_EQ(records[1].coder, RecordInfo::Coder::Fast);
  EXPECT_EQ(records[1].path, RecordInfo::Path::Whole);
  EXPECT_TRUE(records[1].grey);
  EXPECT_EQ(records[2].coder, RecordInfo::Coder::Stored);
  EXPECT_EQ(records[2].codedBytes, records[2].pixelBytes);

  // A flipped payload byte shows as damage; the records behind stay listed.
  stream[records[0].size / 2] ^= 0x10;
  records = Inspect(stream);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_TRUE(records[0].damaged);
  EXPECT_EQ(records[0].checksum, RecordInfo::Checksum::Disagrees);
  EXPECT_FALSE(records[1].damaged);
}

}  // namespace
}  // namespace kwz::test
