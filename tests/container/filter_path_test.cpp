// The filter path through the container: real images at every search
// quality, near-lossless bounds, templates, narrow planes and the stored
// fallback of a transposed image.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "image/bmp.h"
#include "image/gif_reader.h"
#include "image/pnm.h"
#include "image/ras.h"
#include "image/tga.h"
#include "container/archive_file.h"
#include "container/record_round_trip.h"
#include "test_util.h"

namespace kwz {
namespace {

using test::CodeAndRead;
using test::CodedResult;
using test::CopyImage;
using test::kPhotos;
using test::LoadImages;
using test::MaxSampleError;
using test::Pixels;
using test::TempDir;

// Codes the image at the given search quality, error bound and filter switch, then reads it back
// through test::CodeAndRead. autoCoder is off so that the filter path is the one taken.
CodedResult CodeAndRead(const ImageRecord& source, int fsq, int maxError = 0, int useFilters = 1) {
  RecordOptions options;
  options.fsq = fsq;
  options.maxError = maxError;
  options.useFilters = useFilters;
  options.autoCoder = false;  // the filter path, which the tests look at
  return CodeAndRead(source, options);
}

// Gives an empty list when the corpus has no formats directory, and then the photos are left out
// too. Otherwise it gives every file there except .raw ones, followed by each of kPhotos under
// photo/.
std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  const std::string formats = test::CorpusPath("formats");
  if (formats.empty()) return files;
  for (const std::string& name : test::ListDir(formats)) {
    if (name.ends_with(".raw")) continue;  // the raw file needs its settings
    files.push_back(formats + "/" + name);
  }
  for (const char* name : kPhotos) files.push_back(test::CorpusPath(std::string("photo/") + name));
  return files;
}

class FilterPathParts : public testing::TestWithParam<int> {};
// One instance per part, from 0 to test::CaseParts - 1. Each part codes only the corpus files
// whose index test::InPart assigns to it, so the parts can run side by side.
INSTANTIATE_TEST_SUITE_P(Parts, FilterPathParts, testing::Range(0, test::CaseParts));

TEST_P(FilterPathParts, CorpusImagesComeBackExactlyAtEverySearchQuality) {
  const auto all = CorpusFiles();
  // With no corpus, every part skips rather than passing with nothing checked.
  if (all.empty()) GTEST_SKIP() << "shared corpus not present";
  std::vector<std::string> files;
  for (size_t i = 0; i < all.size(); ++i) {
    if (test::InPart(i, GetParam())) files.push_back(all[i]);
  }
  const struct {
    const char* name;
    int fsq;
    int useFilters;
  } configs[] = {{"-Q0", 0, 1}, {"-Q1", 1, 1}, {"-Q5", 5, 1}, {"-Q9", 9, 1}, {"-F-", 1, 0}};
  for (const std::string& file : files) {
    for (auto& image : LoadImages(file)) {
      ASSERT_TRUE(image) << file;
      for (const auto& config : configs) {
        SCOPED_TRACE(file + " " + config.name);
        const CodedResult c = CodeAndRead(*image, config.fsq, 0, config.useFilters);
        ASSERT_TRUE(c.back);
        EXPECT_EQ(c.back->width(), image->width());
        EXPECT_EQ(c.back->height(), image->height());
        EXPECT_EQ(Pixels(*c.back), Pixels(*image));
        // The filter path is expected only when filters are on and pixels have more than 4 bits.
        // The check is made only for records with the Coded bit, since a stored record is not
        // asked about its path.
        const bool filtered = config.useFilters && image->bitsPerPixel() > 4;
        if (c.layout() & Coded) {
          EXPECT_EQ((c.layout() & FilterPath) != 0, filtered);
        }
      }
    }
  }
}

// For each bound e, every sample stays within e and the read state carries e. The summed size over
// the photos must fall strictly as e grows; previous starts at UINT64_MAX, so the first bound
// always passes that check.
TEST(FilterPathTest, NearLosslessStaysWithinTheBoundAndShrinksAsItGrows) {
  if (test::CorpusPath("photo").empty()) GTEST_SKIP() << "shared corpus not present";
  uint64_t previous = UINT64_MAX;
  for (int e : {0, 1, 2, 3, 7, 15}) {
    SCOPED_TRACE(e);
    uint64_t total = 0;
    for (const char* name : kPhotos) {
      auto image = ReadPnm(test::CorpusPath(std::string("photo/") + name));
      ASSERT_TRUE(image) << name;
      const CodedResult c = CodeAndRead(*image, 1, e);
      ASSERT_TRUE(c.back) << name;
      EXPECT_LE(MaxSampleError(*image, *c.back), e) << name;
      EXPECT_EQ(c.readState.maxError, e) << name;
      total += c.size;
    }
    EXPECT_LT(total, previous);
    previous = total;
  }
}

// Each image is asked for bound 5. Palette indices and 16-bit pixels must come back with bound 0
// and exact pixels; the other kinds keep 5.
TEST(FilterPathTest, NearLosslessBoundByKindOfImage) {
  const struct {
    const char* file;
    int expectedBound;  // 0: always lossless
  } cases[] = {
      {"coffee8.bmp", 0},       // palette indices
      {"chelsea16_24.tga", 0},  // 16-bit pixels
      {"camera64.pgm", 5},      // grey
      {"chelsea48.ppm", 5},     // 24-bit
      {"chelsea32_40.tga", 5},  // 32-bit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // at(0) throws when the file loads no image, instead of reading past an empty vector.
    auto image = std::move(LoadImages(test::DataPath(c.file)).at(0));
    ASSERT_TRUE(image);
    for (int fsq : {1, 9}) {
      const CodedResult coded = CodeAndRead(*image, fsq, 5);
      ASSERT_TRUE(coded.back);
      EXPECT_EQ(coded.readState.maxError, c.expectedBound);
      EXPECT_LE(MaxSampleError(*image, *coded.back), c.expectedBound);
      if (c.expectedBound == 0) {
        EXPECT_EQ(Pixels(*coded.back), Pixels(*image));
      }
    }
  }
}

// A stored template replays the search for images of its kind and coder
// only: both coders, and two search qualities of the fast one.
TEST(FilterPathTest, StoredTemplateReproducesTheSearchForItsKindAndCoderOnly) {
  auto rgb = ReadPnm(test::DataPath("chelsea48.ppm"));
  auto rgba = std::move(LoadImages(test::DataPath("chelsea32_40.tga")).at(0));
  ASSERT_TRUE(rgb && rgba);
  const struct {
    const char* name;
    int slowCoder;
    int fsq;
  } cases[] = {{"fast -Q1", 0, 1}, {"fast -Q7", 0, 7}, {"slow -Q1", 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordOptions plain;
    plain.slowCoder = c.slowCoder;
    plain.fsq = c.fsq;
    RecordOptions store = plain;
    // templateUsage 1 stores the search's result in store.templateValue, which is read after the
    // call.
    store.templateUsage = 1;
    const CodedResult searched = CodeAndRead(*rgb, store);
    EXPECT_EQ((store.templateValue >> 16) & 15, 3u + 8u * c.slowCoder);

    RecordOptions reuse = plain;
    reuse.templateUsage = 2;
    reuse.templateValue = store.templateValue;
    // Replaying the stored template must give the very same file bytes and leave templateValue as
    // it was.
    EXPECT_EQ(CodeAndRead(*rgb, reuse).file, searched.file);
    EXPECT_EQ(reuse.templateValue, store.templateValue);

    // Not for 32-bit pixels, nor for the other coder: the search runs as if
    // there were no template.
    EXPECT_EQ(CodeAndRead(*rgba, reuse).file, CodeAndRead(*rgba, plain).file);
    // The same template under the other coder must code exactly as no template would.
    RecordOptions other = plain;
    other.slowCoder = 1 - c.slowCoder;
    RecordOptions otherReuse = reuse;
    otherReuse.slowCoder = other.slowCoder;
    EXPECT_EQ(CodeAndRead(*rgb, otherReuse).file, CodeAndRead(*rgb, other).file);
  }
}

TEST(FilterPathTest, TemplatesWithModesNoStreamCarriesAreIgnored) {
  auto rgb = ReadPnm(test::DataPath("chelsea48.ppm"));
  ASSERT_TRUE(rgb);
  const std::string searched = CodeAndRead(*rgb, 1).file;
  // Each template asks for a mode the stream cannot carry, so coding with it must give the same
  // file as the plain search.
  for (uint32_t bad : {0x130333u,    // filter kind 3
                       0x130855u}) {  // decorrelated channel at position 0
    RecordOptions reuse;
    reuse.templateUsage = 2;
    reuse.templateValue = bad;
    const CodedResult c = CodeAndRead(*rgb, reuse);
    EXPECT_EQ(c.file, searched) << std::hex << bad;
  }
}

// Copies a w x h crop of an image.
std::unique_ptr<ImageRecord> Crop(const ImageRecord& image, uint32_t w, uint32_t h) {
  // The crop drops the palette flag and copies the first w * bytesPerPixel bytes of the first h
  // rows. w and h must not exceed the source's.
  auto crop = AllocImage(static_cast<int>(w), static_cast<int>(h), image.bitsPerPixel(), false, true);
  crop->setFormat(static_cast<uint8_t>(image.format() & ~PaletteFlag));
  const size_t b = static_cast<size_t>(image.bytesPerPixel());
  for (uint32_t y = 0; y < h; ++y) std::memcpy(crop->row(y), image.row(y), w * b);
  return crop;
}

TEST(FilterPathTest, PlanesOfShortRowsNeverCarryTheModelFlag) {
  auto rgb = ReadPnm(test::DataPath("chelsea48.ppm"));
  auto grey = ReadPnm(test::DataPath("camera64.pgm"));
  ASSERT_TRUE(rgb && grey);
  const struct {
    uint32_t w, h;
  } shapes[] = {{3, 30}, {4, 30}, {5, 30}, {30, 3}, {30, 4}, {30, 5}};
  // Templates that ask for the model flag on every channel, per channel.
  const uint32_t flagTemplates[] = {0x130666u, 0x110006u, 0x330666u};
  for (const auto& shape : shapes) {
    for (ImageRecord* source : {rgb.get(), grey.get()}) {
      auto image = Crop(*source, shape.w, shape.h);
      // Three runs per crop: the defaults, search quality 9, and a forced template.
      std::vector<RecordOptions> runs(3);
      runs[1].fsq = 9;
      runs[2].templateUsage = 2;
      for (uint32_t t : flagTemplates) {
        if (((t >> 16) & 7) == static_cast<uint32_t>(image->bytesPerPixel())) runs[2].templateValue = t;
      }
      for (RecordOptions& options : runs) {
        SCOPED_TRACE(testing::Message() << shape.w << "x" << shape.h << " B="
                                        << image->bytesPerPixel() << " fsq " << options.fsq
                                        << " template " << std::hex << options.templateValue);
        const CodedResult c = CodeAndRead(*image, options);
        ASSERT_TRUE(c.back);
        EXPECT_EQ(Pixels(*c.back), Pixels(*image));
        // Only per-channel records on the filter path carry per-channel modes to check.
        if ((c.layout() & (FilterPath | PerChannel)) != (FilterPath | PerChannel)) continue;
        // A transposed record codes columns as rows. For example, a 30x3 crop transposed has rows
        // of 3 samples.
        const uint32_t rowLength = (c.layout() & Transposed) ? shape.h : shape.w;
        for (int ch = 0; ch < image->bytesPerPixel(); ++ch) {
          // Rows of 4 or fewer samples must never carry the model flag; longer rows are not
          // checked.
          if (rowLength <= 4) {
            EXPECT_EQ(c.readState.channels[ch].mode & ModelFlagBit, 0);
          }
        }
      }
    }
  }
}

TEST(FilterPathTest, TransposedImageThatDoesNotCompressIsStoredAsRead) {
  std::mt19937 rng(11);
  auto noise = AllocImage(40, 24, 24, false, true);
  for (uint32_t i = 0; i < noise->dataSize(); ++i) noise->pixels()[i] = static_cast<uint8_t>(rng());
  RecordOptions options;
  options.templateUsage = 2;
  // Forcing a transposed, joint coding of noise makes the coded form larger, so the record falls
  // back to stored.
  options.templateValue = 0x230000u;  // transposed, joint, all modes 0
  auto image = CopyImage(*noise);
  TempDir dir;
  ArchiveFile archive;
  archive.Open(dir / "a.kwz", false);
  // The written size is the raw data, 40 * 24 * 3 = 2880 bytes.
  EXPECT_EQ(archive.WriteImage(*image, nullptr, options), noise->dataSize());
  archive.Close();
  // The stored image keeps the geometry and pixels as read, not the transposed ones.
  EXPECT_EQ(image->width(), 40);
  EXPECT_EQ(image->height(), 24);
  EXPECT_EQ(image->rowBytes(), 120u);
  EXPECT_EQ(Pixels(*image), Pixels(*noise));
  const std::string file = test::ReadFileBytes(dir / "a.kwz");
  // Neither the Coded nor the Transposed bit may be set in the byte read at offset 15 of the file.
  EXPECT_EQ(file[4 + 11] & (Coded | Transposed), 0);
  // The raw pixels follow at offset 20 unchanged.
  EXPECT_EQ(file.substr(4 + 16, noise->dataSize()), Pixels(*noise));
  // The file is 20 bytes before the pixels, 2880 bytes of pixels, then a checksum record and an
  // end record, with nothing else.
  EXPECT_EQ(file.size(), 4 + 16 + noise->dataSize() + ChecksumRecordSize + EndRecordSize);
}

}  // namespace
}  // namespace kwz
