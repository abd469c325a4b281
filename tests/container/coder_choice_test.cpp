#include "container/coder_choice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "container/record_format.h"
#include "container/record_round_trip.h"
#include "filter/filter_template.h"
#include "image/png.h"
#include "image/pnm.h"
#include "test_util.h"

namespace kwz {
namespace {

using test::CodeAndRead;
using test::CodedResult;
using test::Pixels;

// A chart rendered by a plotting program: 243 colours, flat areas.
std::unique_ptr<ImageRecord> Chart() { return ReadPngFile(test::DataPath("chart_hist.png"), ReadLimits{}).image; }

// The image repeated `times` x `times`: a pattern the fast coder's match
// copies find and the slow coder's models do not.
std::unique_ptr<ImageRecord> Tiled(const char* name, int times) {
  auto tile = ReadPnm(test::DataPath(name));
  auto image = AllocImage(tile->width() * times, tile->height() * times, tile->bitsPerPixel(),
                          false, false);
  image->setFormat(tile->format());
  for (uint32_t y = 0; y < image->height(); ++y) {
    for (int t = 0; t < times; ++t) {
      std::memcpy(image->row(y) + size_t{tile->rowBytes()} * t, tile->row(y % tile->height()),
                  tile->rowBytes());
    }
  }
  return image;
}

RecordOptions Options(int slowCoder, bool autoCoder = true) {
  RecordOptions options;
  options.slowCoder = slowCoder;
  options.autoCoder = autoCoder;
  return options;
}

CodedResult RoundTrip(const ImageRecord& image, RecordOptions options) {
  CodedResult c = CodeAndRead(image, options);
  EXPECT_TRUE(c.back);
  if (c.back) {
    EXPECT_EQ(Pixels(*c.back), Pixels(image));
  }
  return c;
}

TEST(CoderChoiceTest, DrawnImagesAreToldFromPhotographs) {
  EXPECT_TRUE(LooksDrawn(*Chart()));
  for (const char* photo : {"camera64.pgm", "chelsea48.ppm"}) {
    EXPECT_FALSE(LooksDrawn(*ReadPnm(test::DataPath(photo)))) << photo;
  }
  // Flat images, and images of one column, whose pixels have no left neighbour.
  auto flat = AllocImage(40, 9, 24, false, false);
  std::memset(flat->pixels(), 7, flat->dataSize());
  EXPECT_TRUE(LooksDrawn(*flat));
  EXPECT_FALSE(LooksDrawn(*AllocImage(1, 30, 8, false, false)));
}

// -S keeps whichever coding is smallest, so it never writes more than the
// default does: on a tiled photo (where the slow coder alone loses to the
// fast coder's copies) and on a chart (where the default takes the pixel
// model). Every record restores exactly.
TEST(CoderChoiceTest, SlowCoderIsNeverBehindTheDefault) {
  const struct {
    const char* name;
    std::unique_ptr<ImageRecord> image;
  } cases[] = {{"tiled grey", Tiled("camera64.pgm", 4)},
               {"tiled colour", Tiled("chelsea48.ppm", 5)},
               {"chart", Chart()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.image);
    for (bool autoCoder : {true, false}) {
      const CodedResult fast = RoundTrip(*c.image, Options(0, autoCoder));
      const CodedResult slow = RoundTrip(*c.image, Options(1, autoCoder));
      EXPECT_LE(slow.size, fast.size) << "autoCoder " << autoCoder;
    }
  }
  // On the tiled photo the slow coder's own record is the larger one: the
  // fast record is kept.
  auto tiled = Tiled("camera64.pgm", 4);
  RecordOptions slowOnly = Options(1, false);
  slowOnly.keepSmallest = false;
  const CodedResult own = RoundTrip(*tiled, slowOnly);
  const CodedResult kept = RoundTrip(*tiled, Options(1));
  EXPECT_LT(kept.size, own.size);
  EXPECT_EQ(kept.layout() & SlowCoded, 0);
}

// The pixel model codes a whole image's transpose; the reader turns it back.
// Sub-byte images are coded as they are.
TEST(CoderChoiceTest, TransposedWholeImagesComeBackExactly) {
  RecordOptions options = Options(1, false);
  options.useFilters = 0;
  options.keepSmallest = false;
  options.transposed = true;
  for (const char* name : {"chart_hist.png", "coffee8.bmp", "chelsea32_40.tga", "logo4.bmp"}) {
    SCOPED_TRACE(name);
    const std::string path = test::DataPath(name);
    auto image = std::string(name).ends_with(".png") ? ReadPngFile(path, ReadLimits{}).image
                                                     : std::move(test::LoadImages(path).at(0));
    ASSERT_TRUE(image);
    const CodedResult c = RoundTrip(*image, options);
    EXPECT_EQ(c.layout() & (Coded | SlowCoded | Transposed),
              Coded | SlowCoded | (image->bitsPerPixel() > 4 ? Transposed : 0));
    ASSERT_TRUE(c.back);
    EXPECT_EQ(c.back->width(), image->width());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.back->palette()), c.back->paletteBytes()),
              std::string(reinterpret_cast<const char*>(image->palette()), image->paletteBytes()));
  }
}

// The chart as a grey page stored in colour: every pixel's three bytes the
// chart's green.
std::unique_ptr<ImageRecord> GreyChartInColour() {
  auto image = Chart();
  for (uint32_t y = 0; y < image->height(); ++y) {
    uint8_t* p = image->row(y);
    for (uint32_t x = 0; x < image->width(); ++x, p += 3) p[0] = p[2] = p[1];
  }
  return image;
}

// Under -S a drawn colour image also tries the pixel model on its channels
// decorrelated, per channel and joint, straight and transposed: each of
// these records restores exactly, and the one kept is smaller than the pixel
// model on the image as it is (the chart's shades differ by one channel, the
// grey page's second and third planes are all zero).
TEST(CoderChoiceTest, DrawnColourImagesTryTheirChannelsDecorrelated) {
  const struct {
    const char* name;
    std::unique_ptr<ImageRecord> image;
  } cases[] = {{"chart", Chart()}, {"grey chart in colour", GreyChartInColour()}};
  ChannelRecord channels[4];
  ResetChannels(channels);
  channels[1].mode = channels[2].mode = MakeMode(0, false, true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool perChannel : {false, true}) {
      for (bool transposed : {false, true}) {
        RecordOptions options = Options(1, false);
        options.keepSmallest = false;
        options.templateUsage = 2;
        options.templateValue = MakeTemplate(channels, 3, true, perChannel, transposed);
        const CodedResult r = RoundTrip(*c.image, options);
        EXPECT_EQ(r.layout() & (Coded | FilterPath | PerChannel | SlowCoded | Transposed),
                  Coded | FilterPath | SlowCoded | (perChannel ? PerChannel : 0) |
                      (transposed ? Transposed : 0))
            << perChannel << transposed;
      }
    }
    RecordOptions whole = Options(1, false);
    whole.keepSmallest = false;
    whole.useFilters = 0;
    const CodedResult kept = RoundTrip(*c.image, Options(1));
    EXPECT_LT(kept.size, RoundTrip(*c.image, whole).size);
    EXPECT_EQ(kept.layout() & (FilterPath | SlowCoded), FilterPath | SlowCoded);
  }
}

// The default codes a drawn image with the pixel model on the whole image,
// smaller than the filters and the fast coder; "-A-" keeps the classic path,
// and photographs are coded as before.
TEST(CoderChoiceTest, AutoCoderSendsDrawnImagesToThePixelModel) {
  auto chart = Chart();
  const CodedResult chosen = RoundTrip(*chart, Options(0));
  EXPECT_EQ(chosen.layout() & (Coded | FilterPath | SlowCoded), Coded | SlowCoded);
  const CodedResult classic = RoundTrip(*chart, Options(0, false));
  EXPECT_EQ(classic.layout() & (Coded | FilterPath | SlowCoded), Coded | FilterPath);
  EXPECT_LT(chosen.size, classic.size);

  auto photo = ReadPnm(test::DataPath("chelsea48.ppm"));
  EXPECT_EQ(RoundTrip(*photo, Options(0)).file, RoundTrip(*photo, Options(0, false)).file);

  // Near-lossless coding keeps the filters: the pixel model knows no bound.
  RecordOptions nearLossless = Options(0);
  nearLossless.maxError = 2;
  const CodedResult bounded = CodeAndRead(*chart, nearLossless);
  ASSERT_TRUE(bounded.back);
  EXPECT_EQ(bounded.layout() & (FilterPath | SlowCoded), FilterPath);
  EXPECT_LE(test::MaxSampleError(*chart, *bounded.back), 2);
}

}  // namespace
}  // namespace kwz
