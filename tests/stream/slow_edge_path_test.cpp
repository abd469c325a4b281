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
#include "stream/archive_file.h"
#include "stream/filter_template.h"
#include "test_util.h"

namespace kwz {
namespace {

using test::TempDir;

// Round-trips images through the archive with the slow coder forced on. Near-lossless settings
// must keep every sample within the chosen error, and edge templates on narrow or transposed
// images must decode exactly while keeping their layout bits and model flag. LoadImages and
// CopyImage prepare the sources. CodeAndRead writes one record to a scratch file and reads it back
// together with the decoder's stream state. The last test calls TemplateApplies directly. The
// extension is the text after the last dot; a path without a dot makes rfind return npos, npos + 1
// wraps to 0, and the whole path then falls through to the PNM reader.
std::vector<std::unique_ptr<ImageRecord>> LoadImages(const std::string& path) {
  std::vector<std::unique_ptr<ImageRecord>> images;
  const std::string ext = path.substr(path.rfind('.') + 1);
  if (ext == "gif") {
    // A GIF can hold several frames, and each one becomes its own record.
    GifReader gif(path);
    while (gif.hasFrame()) images.push_back(gif.NextFrame());
  } else if (ext == "bmp") {
    images.push_back(ReadBmp(path));
  } else if (ext == "tga") {
    images.push_back(ReadTga(path));
  } else if (ext == "ras") {
    images.push_back(ReadRas(path));
  } else {
    // Any extension not listed above, including pgm, ppm and pam, goes to the PNM reader.
    images.push_back(ReadPnm(path));
  }
  return images;
}

// Width or height 0 keeps the source's. The copy gets the source's pixel format, palette flag and
// packed flag, so one copy routine serves every channel count.
std::unique_ptr<ImageRecord> CopyImage(const ImageRecord& source, uint32_t w = 0, uint32_t h = 0) {
  w = w ? w : source.width();
  h = h ? h : source.height();
  auto copy = AllocImage(static_cast<int>(w), static_cast<int>(h), source.bitsPerPixel(),
                         source.hasPalette(), (source.layout() & PackedFlag) != 0);
  copy->setFormat(source.format());
  // Only the shorter of the two row lengths is copied, so narrowing keeps the left part of each
  // row. For example, 144-byte source rows copied into 12-byte rows give 12 bytes each. The row
  // loop reads source rows up to the copy's height, so h must not exceed the source height.
  const size_t rowBytes = std::min<size_t>(copy->rowBytes(), source.rowBytes());
  for (uint32_t y = 0; y < h; ++y) std::memcpy(copy->row(y), source.row(y), rowBytes);
  std::memcpy(copy->palette(), source.palette(), source.paletteBytes());
  return copy;
}

// A string makes two pixel areas comparable byte for byte with EXPECT_EQ.
std::string Pixels(const ImageRecord& image) {
  return std::string(reinterpret_cast<const char*>(image.pixels()), image.dataSize());
}

// Takes the largest absolute difference over a's dataSize bytes, compared byte by byte without
// regard to channels; b must hold at least as many bytes.
int MaxSampleError(const ImageRecord& a, const ImageRecord& b) {
  int worst = 0;
  for (uint32_t i = 0; i < a.dataSize(); ++i) {
    worst = std::max(worst, std::abs(int{a.pixels()[i]} - int{b.pixels()[i]}));
  }
  return worst;
}

// layout is read raw from the written file; readState is the decoder's state after reading the one
// record.
struct CodedResult {
  uint8_t layout = 0;
  std::unique_ptr<ImageRecord> back;
  StreamState readState;
};

// The slow coder is forced whatever the caller passes. The source is copied first, then written as
// the file's only record.
CodedResult CodeAndRead(const ImageRecord& source, EncodeOptions options) {
  options.slowCoder = 1;
  TempDir dir;
  const std::string path = dir / "a.kwz";
  auto image = CopyImage(source);
  {
    ArchiveFile archive;
    archive.Open(path, false);
    archive.WriteImage(*image, nullptr, options);
  }
  CodedResult c;
  // The layout byte is taken at the fixed offset 15 (4 + 11), so these tests depend on the header
  // keeping that position.
  c.layout = static_cast<uint8_t>(test::ReadFileBytes(path).at(4 + 11));
  ArchiveFile archive;
  archive.Open(path, true);
  c.back = archive.ReadImage(false, nullptr);
  c.readState = archive.state();
  EXPECT_TRUE(archive.isOpen());
  return c;
}

TEST(SlowEdgePath, NearLosslessStaysWithinEveryBound) {
  for (const char* file : {"camera64.pgm", "chelsea48.ppm", "chelsea32_40.tga"}) {
    auto image = std::move(LoadImages(test::DataPath(file)).at(0));
    ASSERT_TRUE(image) << file;
    const bool four = image->bytesPerPixel() == 4;
    // Four-byte pixels try only e = 1, 8 and 15; other images try every value from 1 to 15.
    for (int e = 1; e <= 15; e += four ? 7 : 1) {
      SCOPED_TRACE(testing::Message() << file << " e" << e);
      EncodeOptions options;
      options.maxError = e;
      const CodedResult c = CodeAndRead(*image, options);
      ASSERT_TRUE(c.back);
      // The decoder must report the bound itself, not merely stay within it.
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
      // For example, a three-byte image gives (3 + 8) << 16 = 0xB0000, the value named joint in
      // the last test.
      const uint32_t kind = static_cast<uint32_t>(b + 8) << 16;
      // The three templates differ only in bits 0x100000 and 0x200000, which the checks below
      // expect to appear as PerChannel and Transposed in the layout.
      for (uint32_t t : {kind | 0x100000u | modes, kind | modes, kind | 0x300000u | modes}) {
        if (b == 1 && !(t & 0x100000u)) continue;  // one channel: per channel only
        SCOPED_TRACE(testing::Message() << shape.w << "x" << shape.h << " template " << std::hex
                                        << t);
        EncodeOptions options;
        options.templateUsage = 2;
        options.templateValue = t;
        const CodedResult c = CodeAndRead(*image, options);
        ASSERT_TRUE(c.back);
        EXPECT_EQ(Pixels(*c.back), Pixels(*image));
        // ASSERT stops this case before the per-channel checks when the template did not take the
        // filter path.
        ASSERT_TRUE(c.layout & FilterPath);
        EXPECT_EQ((c.layout & PerChannel) != 0, (t & 0x100000u) != 0);
        EXPECT_EQ((c.layout & Transposed) != 0, (t & 0x200000u) != 0);
        // Only the flag and the low two mode bits are compared, so every channel must carry the
        // flag with value 1 there, whatever its other bits hold.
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
