// The filter search under the slow coder: what it tries on grey images at
// the default quality (the transpose; the pixel model only where the median
// model codes cheaply), each choice restored exactly.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "container/archive_file.h"
#include "container/record_round_trip.h"
#include "filter/filter_template.h"
#include "image/image_record.h"
#include "test_util.h"

namespace kwz {
namespace {

using test::CodedResult;
using test::Pixels;

std::unique_ptr<ImageRecord> Grey(uint32_t w, uint32_t h) {
  auto image = AllocImage(static_cast<int>(w), static_cast<int>(h), 8, false, true);
  image->setFormat(static_cast<uint8_t>(image->format() | GreyFlag));
  return image;
}

// A grey image whose columns are smooth from top to bottom while
// neighbouring columns differ at random: its transpose has smooth rows.
std::unique_ptr<ImageRecord> Striped(uint32_t w, uint32_t h, bool columns) {
  auto image = Grey(w, h);
  uint32_t seed = 12345;
  const uint32_t across = columns ? w : h;
  std::unique_ptr<uint8_t[]> base(new uint8_t[across]);
  for (uint32_t i = 0; i < across; ++i) {
    seed = seed * 1103515245u + 12345u;
    base[i] = static_cast<uint8_t>(40 + (seed >> 16) % 160);
  }
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t along = columns ? y : x;
      image->row(y)[x] = static_cast<uint8_t>(base[columns ? x : y] + along / 4);
    }
  }
  return image;
}

CodedResult CodeSlow(const ImageRecord& image, uint32_t* templateValue) {
  RecordOptions options;
  options.slowCoder = 1;
  options.keepSmallest = false;
  options.autoCoder = false;
  options.templateUsage = 1;
  CodedResult c = test::CodeAndRead(image, options);
  *templateValue = options.templateValue;
  return c;
}

TEST(SlowSearch, GreyImagesTryTheirTransposeAtTheDefaultQuality) {
  for (bool columns : {true, false}) {
    SCOPED_TRACE(columns ? "smooth columns" : "smooth rows");
    auto image = Striped(120, 80, columns);
    uint32_t chosen = 0;
    const CodedResult c = CodeSlow(*image, &chosen);
    ASSERT_TRUE(c.back);
    EXPECT_EQ(Pixels(*c.back), Pixels(*image));
    EXPECT_EQ((c.layout() & Transposed) != 0, columns);
    EXPECT_EQ(TemplateTransposed(chosen), columns);
  }
}

// A two-level image codes cheaply with the median model, so the pixel
// model is still tried on it, and wins; a photograph skips that trial.
TEST(SlowSearch, PixelModelIsTriedWhereTheMedianModelCodesCheaply) {
  auto dots = Grey(96, 64);
  uint32_t seed = 7;
  for (uint32_t y = 0; y < 64; ++y) {
    for (uint32_t x = 0; x < 96; ++x) {
      seed = seed * 1103515245u + 12345u;
      dots->row(y)[x] = (seed >> 16) % 8 == 0 ? 200 : 30;
    }
  }
  auto photo = std::move(test::LoadImages(test::DataPath("camera64.pgm")).at(0));
  ASSERT_TRUE(photo);
  for (const ImageRecord* image : {dots.get(), photo.get()}) {
    uint32_t chosen = 0;
    const CodedResult c = CodeSlow(*image, &chosen);
    ASSERT_TRUE(c.back);
    EXPECT_EQ(Pixels(*c.back), Pixels(*image));
    EXPECT_EQ((chosen & 15) == 0, image == dots.get()) << std::hex << chosen;
  }
}

// With -Q9 the window is the whole image and the trials are the slow
// coder's real codings: the record is no larger than any fixed choice of
// model, on the image or its transpose (within the search's margin of
// 1/4096 for the transpose); a colour image's transpose, judged on its
// channels' own codings, stays only when the joint coding gains too.
TEST(SlowSearch, WholeImageTrialsChooseTheSmallestModel) {
  auto photo = std::move(test::LoadImages(test::DataPath("camera64.pgm")).at(0));
  ASSERT_TRUE(photo);
  auto columns = Striped(120, 80, true);
  auto colour = std::move(test::LoadImages(test::DataPath("chelsea48.ppm")).at(0));
  ASSERT_TRUE(colour);
  for (const ImageRecord* image : {photo.get(), columns.get(), colour.get()}) {
    const bool grey = image->bytesPerPixel() == 1;
    RecordOptions options;
    options.slowCoder = 1;
    options.keepSmallest = false;
    options.autoCoder = false;
    options.fsq = 9;
    const CodedResult searched = test::CodeAndRead(*image, options);
    ASSERT_TRUE(searched.back);
    EXPECT_EQ(Pixels(*searched.back), Pixels(*image));
    // Grey: either model per channel; colour: the gradient model jointly,
    // the later channels decorrelated. Each on the image and its transpose.
    const std::vector<uint32_t> choices =
        grey ? std::vector<uint32_t>{0x190005u, 0x190006u, 0x390005u, 0x390006u}
             : std::vector<uint32_t>{0x0B06EEu, 0x2B06EEu};
    for (uint32_t t : choices) {
      RecordOptions fixed = options;
      fixed.templateUsage = 2;
      fixed.templateValue = t;
      const CodedResult c = test::CodeAndRead(*image, fixed);
      ASSERT_TRUE(c.back);
      EXPECT_LE(searched.size, c.size + c.size / 4096 + 8) << std::hex << t;
    }
  }
}

}  // namespace
}  // namespace kwz
