// The edge model through the container: near-lossless bounds, narrow and
// transposed planes and joint templates under the slow coder. (Corpus round
// trips with -S are in slow_path_test, the independent vectors in
// slow_conformance_test.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/bmp.h"
#include "image/gif_reader.h"
#include "image/pnm.h"
#include "image/ras.h"
#include "image/tga.h"
#include "container/archive_file.h"
#include "filter/filter_template.h"
#include "container/record_round_trip.h"
#include "test_util.h"

namespace kwz {
namespace {

using test::CodedResult;
using test::CopyImage;
using test::LoadImages;
using test::MaxSampleError;
using test::Pixels;
using test::TempDir;

// Coded with the slow coder alone.
CodedResult CodeAndRead(const ImageRecord& source, RecordOptions options) {
  options.slowCoder = 1;
  options.keepSmallest = false;
  options.autoCoder = false;
  return test::CodeAndRead(source, options);
}

TEST(SlowEdgePath, NearLosslessStaysWithinEveryBound) {
  for (const char* file : {"camera64.pgm", "chelsea48.ppm", "chelsea32_40.tga"}) {
    auto image = std::move(LoadImages(test::DataPath(file)).at(0));
    ASSERT_TRUE(image) << file;
    const bool four = image->bytesPerPixel() == 4;
    for (int e = 1; e <= 15; e += four ? 7 : 1) {
      SCOPED_TRACE(testing::Message() << file << " e" << e);
      RecordOptions options;
      options.maxError = e;
      const CodedResult c = CodeAndRead(*image, options);
      ASSERT_TRUE(c.back);
      EXPECT_EQ(c.readState.maxError, e);
      EXPECT_LE(MaxSampleError(*image, *c.back), e);
    }
  }
}

// Templates that put the edge model on every channel: per channel, joint,
// and per channel on the transposed image.
TEST(SlowEdgePath, EdgeTemplatesOnNarrowImagesKeepTheModelFlag) {
  auto rgb = ReadPnm(test::DataPath("chelsea48.ppm"));
  auto grey = ReadPnm(test::DataPath("camera64.pgm"));
  ASSERT_TRUE(rgb && grey);
  const struct {
    uint32_t w, h;
  } shapes[] = {{4, 30}, {5, 30}, {6, 30}, {30, 3}, {30, 4}, {30, 5}};
  for (const auto& shape : shapes) {
    for (ImageRecord* source : {rgb.get(), grey.get()}) {
      auto image = CopyImage(*source, shape.w, shape.h);
      const int b = image->bytesPerPixel();
      const uint32_t modes = b == 3 ? 0x5DDu : 0x5u;
      const uint32_t kind = static_cast<uint32_t>(b + 8) << 16;
      for (uint32_t t : {kind | 0x100000u | modes, kind | modes, kind | 0x300000u | modes}) {
        if (b == 1 && !(t & 0x100000u)) continue;  // one channel: per channel only
        SCOPED_TRACE(testing::Message() << shape.w << "x" << shape.h << " template " << std::hex
                                        << t);
        RecordOptions options;
        options.templateUsage = 2;
        options.templateValue = t;
        const CodedResult c = CodeAndRead(*image, options);
        ASSERT_TRUE(c.back);
        EXPECT_EQ(Pixels(*c.back), Pixels(*image));
        ASSERT_TRUE(c.layout() & FilterPath);
        EXPECT_EQ((c.layout() & PerChannel) != 0, (t & 0x100000u) != 0);
        EXPECT_EQ((c.layout() & Transposed) != 0, (t & 0x200000u) != 0);
        for (int ch = 0; ch < b; ++ch) {
          EXPECT_EQ(c.readState.channels[ch].mode & (ModelFlagBit | 3), ModelFlagBit | 1) << ch;
        }
      }
    }
  }
}

TEST(SlowEdgePath, JointTemplatesMustAgreeInKindAndModelFlag) {
  const uint32_t joint = 0xB0000u;  // three channels, slow coder, joint
  EXPECT_TRUE(TemplateApplies(joint | 0x5DD, 3, true, 0));
  EXPECT_TRUE(TemplateApplies(joint | 0x088, 3, true, 0));
  EXPECT_TRUE(TemplateApplies(joint | 0x019, 3, true, 0));   // no flag: kinds may differ
  EXPECT_FALSE(TemplateApplies(joint | 0x50D, 3, true, 0));  // flag on two channels only
  EXPECT_FALSE(TemplateApplies(joint | 0x5DE, 3, true, 0));  // flag with kinds 1 and 2
  // Per channel, the channels are coded one by one: mixed modes are fine.
  EXPECT_TRUE(TemplateApplies(0x100000u | joint | 0x50D, 3, true, 0));
  // The fast coder decodes a joint image without the flag.
  EXPECT_TRUE(TemplateApplies(0x30000u | 0x50D, 3, false, 0));
}

}  // namespace
}  // namespace kwz
