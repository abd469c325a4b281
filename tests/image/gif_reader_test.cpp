#include <gtest/gtest.h>

#include <sstream>

#include "image/bmp_test_support.h"
#include "image/gif_reader.h"
#include "image/tga_gif_test_support.h"
#include "test_util.h"

namespace kwz {
namespace {

using test::Bytes;
using test::PaletteBytes;
using test::GifCodes;
using test::GifFrame;
using test::GifStart;
using test::GifTable;

const char* const kDataFiles[] = {"horse64.gif", "logo8_il.gif", "coffee32.gif",
                                  "coffee_anim.gif", "traffic_light.gif"};

std::vector<std::unique_ptr<ImageRecord>> ReadAll(const std::string& path, bool packed = true) {
  GifReader gif(path);
  EXPECT_TRUE(gif.signatureOk());
  std::vector<std::unique_ptr<ImageRecord>> frames;
  while (gif.hasFrame()) {
    auto frame = gif.ReadFrame(packed);
    if (!frame) {
      ADD_FAILURE() << "frame " << frames.size() + 1 << " of " << path << " unreadable";
      break;
    }
    frames.push_back(std::move(frame));
  }
  EXPECT_TRUE(gif.atEnd());
  return frames;
}

// Frames read from bytes: the frames, and whether reading ended in an error.
struct ReadResult {
  std::vector<std::unique_ptr<ImageRecord>> frames;
  bool failed = false;   // a frame could not be decoded
  bool damaged = false;  // the scan for frames ended on a block cut short
};

ReadResult ReadBytes(const test::TempDir& dir, const std::string& bytes, bool packed = true) {
  const std::string path = dir / "in.gif";
  test::WriteFileBytes(path, bytes);
  GifReader gif(path);
  ReadResult result;
  while (gif.hasFrame() && result.frames.size() < 1000) {
    auto frame = gif.ReadFrame(packed);
    if (!frame) {
      result.failed = true;
      EXPECT_TRUE(gif.atEnd());
      break;
    }
    result.frames.push_back(std::move(frame));
  }
  result.damaged = gif.damaged();
  return result;
}

Bytes Values(const ImageRecord& image) {
  Bytes v;
  for (uint32_t y = 0; y < image.height(); ++y) {
    for (uint32_t x = 0; x < image.width(); ++x) {
      v.push_back(static_cast<uint8_t>(test::PixelValue(image, x, y)));
    }
  }
  return v;
}

// The table as the record holds it: blue, green, red, padded with zeros.
Bytes RecordTable(const Bytes& rgb, size_t entries) {
  Bytes out(3 * entries, 0);
  for (size_t i = 0; 3 * i < rgb.size(); ++i) {
    out[3 * i] = rgb[3 * i + 2];
    out[3 * i + 1] = rgb[3 * i + 1];
    out[3 * i + 2] = rgb[3 * i];
  }
  return out;
}

// Every frame shows giftopnm's colours at the size and place identify gives.
void ExpectFramesLikeNetpbm(const std::string& path) {
  SCOPED_TRACE(path);
  const auto frames = ReadAll(path);
  std::istringstream geometry(test::ToolOutput({"identify", "-format", "%w %h %X %Y\n", path}));
  size_t n = 0;
  int width, height, left, top;
  while (geometry >> width >> height >> left >> top) {
    ASSERT_LT(n, frames.size());
    const ImageRecord& frame = *frames[n];
    SCOPED_TRACE(testing::Message() << "frame " << n + 1);
    EXPECT_EQ(frame.width(), width);
    EXPECT_EQ(frame.height(), height);
    EXPECT_EQ(frame.left(), left);
    EXPECT_EQ(frame.top(), top);
    const std::string pnm =
        test::ToolOutput({"giftopnm", "-image=" + std::to_string(n + 1), path});
    EXPECT_EQ(test::RecordRgb(frame), test::NetpbmRgb(pnm));
    ++n;
  }
  EXPECT_EQ(n, frames.size());
}

TEST(GifReader, FramesMatchNetpbmAndIdentify) {
  if (!test::HaveTool("giftopnm") || !test::HaveTool("identify")) {
    GTEST_SKIP() << "netpbm or ImageMagick not installed";
  }
  for (const char* name : kDataFiles) ExpectFramesLikeNetpbm(test::DataPath(name));
  const std::string dir = test::CorpusPath("formats");
  if (dir.empty()) GTEST_SKIP() << "no shared corpus";
  int checked = 0;
  for (const std::string& name : test::ListDir(dir)) {
    if (name.size() > 4 && name.substr(name.size() - 4) == ".gif") {
      ExpectFramesLikeNetpbm(dir + "/" + name);
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
}

// Bits per pixel follow the size of the table that applies: 2 colours give
// 1 bit, 8 colours 4 bits packed, 32 colours 8 bits; unpacked rows have 4
// bits for up to 16 colours.
TEST(GifReader, DepthFollowsTheColourTable) {
  struct Case {
    const char* name;
    bool packed;
    int bits;
    size_t colours;
  };
  const Case cases[] = {
      {"horse64.gif", true, 1, 2},  {"logo8_il.gif", true, 4, 8},   {"coffee32.gif", true, 8, 32},
      {"horse64.gif", false, 4, 2}, {"logo8_il.gif", false, 4, 8},  {"coffee32.gif", false, 8, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << (c.packed ? " packed" : " unpacked"));
    const auto frames = ReadAll(test::DataPath(c.name), c.packed);
    ASSERT_EQ(frames.size(), 1u);
    const ImageRecord& frame = *frames[0];
    EXPECT_EQ(frame.bitsPerPixel(), c.bits);
    EXPECT_EQ((frame.layout() & PackedFlag) != 0, c.packed && c.bits < 8);
    ASSERT_TRUE(frame.hasPalette());
    EXPECT_FALSE(frame.isGrey());
    // The table's entries, then zeros.
    const Bytes palette = PaletteBytes(frame);
    EXPECT_NE(Bytes(palette.begin(), palette.begin() + 3 * static_cast<long>(c.colours)),
              Bytes(3 * c.colours, 0));
    EXPECT_EQ(Bytes(palette.begin() + 3 * static_cast<long>(c.colours), palette.end()),
              Bytes(palette.size() - 3 * c.colours, 0));
  }
  // Both layouts hold the same picture.
  for (const char* name : {"horse64.gif", "logo8_il.gif"}) {
    EXPECT_EQ(test::RecordRgb(*ReadAll(test::DataPath(name), true)[0]),
              test::RecordRgb(*ReadAll(test::DataPath(name), false)[0]))
        << name;
  }
}

TEST(GifReader, EachFrameKeepsTheTableThatAppliesToIt) {
  test::TempDir dir;
  const Bytes two = GifTable(2), eight = GifTable(8), many = GifTable(64);
  // No global table: each frame has its own local table and depth.
  std::string file = GifStart(8, 8, {});
  file += GifFrame(0, 0, 3, 2, {0, 1, 1, 0, 1, 0}, two);
  file += GifFrame(4, 5, 2, 2, {7, 6, 5, 4}, eight, false, 3);
  file += GifFrame(1, 1, 2, 1, {3, 2}, {});  // no table at all: plain indices
  file += ";";
  ReadResult r = ReadBytes(dir, file);
  ASSERT_FALSE(r.failed);
  ASSERT_EQ(r.frames.size(), 3u);
  EXPECT_EQ(r.frames[0]->bitsPerPixel(), 1);
  EXPECT_EQ(PaletteBytes(*r.frames[0]), RecordTable(two, 2));
  EXPECT_EQ(Values(*r.frames[0]), (Bytes{0, 1, 1, 0, 1, 0}));
  EXPECT_EQ(r.frames[1]->bitsPerPixel(), 4);
  EXPECT_EQ(PaletteBytes(*r.frames[1]), RecordTable(eight, 16));
  EXPECT_EQ(Values(*r.frames[1]), (Bytes{7, 6, 5, 4}));
  EXPECT_EQ(r.frames[1]->left(), 4);
  EXPECT_EQ(r.frames[1]->top(), 5);
  // Without any table the global size bits (0 here) give the depth; an
  // index too wide for it is cut to its field.
  EXPECT_EQ(r.frames[2]->format(), 1);
  EXPECT_EQ(Values(*r.frames[2]), (Bytes{1, 0}));

  // An animation on a global table: every frame gets the global palette,
  // a frame with a local table its own.
  file = GifStart(4, 4, many);
  file += GifFrame(0, 0, 2, 2, {60, 61, 62, 63}, {}, false, 8);
  file += GifFrame(1, 2, 2, 1, {1, 0}, two);
  file += GifFrame(2, 2, 2, 2, {0, 1, 2, 3}, {});
  r = ReadBytes(dir, file + ";");
  ASSERT_FALSE(r.failed);
  ASSERT_EQ(r.frames.size(), 3u);
  EXPECT_EQ(r.frames[0]->bitsPerPixel(), 8);
  EXPECT_EQ(PaletteBytes(*r.frames[0]), RecordTable(many, 256));
  EXPECT_EQ(Values(*r.frames[0]), (Bytes{60, 61, 62, 63}));
  // A 2-colour local table under a 256-colour global one: the frame's depth
  // follows the global table (the descriptor's size bits are 0), its palette
  // is the local table with the other entries zero.
  EXPECT_EQ(r.frames[1]->bitsPerPixel(), 8);
  Bytes local = RecordTable(two, 2);
  local.resize(3 * 256, 0);
  EXPECT_EQ(PaletteBytes(*r.frames[1]), local);
  EXPECT_EQ(Values(*r.frames[1]), (Bytes{1, 0}));
  EXPECT_EQ(PaletteBytes(*r.frames[2]), RecordTable(many, 256));
}

TEST(GifReader, InterlacedRowsComeOutInNaturalOrder) {
  test::TempDir dir;
  for (uint16_t height = 1; height <= 17; ++height) {
    SCOPED_TRACE(height);
    // Rows in interlaced order: 0, 8, ...; 4, 12, ...; 2, 6, ...; 1, 3, ...
    Bytes sent;
    for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
      for (int y = start; y < height; y += step) {
        for (int x = 0; x < 3; ++x) sent.push_back(static_cast<uint8_t>(y * 3 + x));
      }
    }
    const std::string file =
        GifStart(3, height, GifTable(256)) + GifFrame(0, 0, 3, height, sent, {}, true, 8) + ";";
    ReadResult r = ReadBytes(dir, file);
    ASSERT_EQ(r.frames.size(), 1u);
    Bytes natural;
    for (int i = 0; i < 3 * height; ++i) natural.push_back(static_cast<uint8_t>(i));
    EXPECT_EQ(Values(*r.frames[0]), natural);
  }
}

// Pixels the data never give are index 0; data that stop without an end
// code are damaged unless every pixel was given; indices after the last row
// are dropped.
TEST(GifReader, ShortAndLongImageData) {
  test::TempDir dir;
  const std::string start = GifStart(5, 2, GifTable(4));
  struct Case {
    const char* name;
    Bytes indices;
    bool withEnd;
    bool ok;
    Bytes values;
  };
  const Case cases[] = {
      {"end code after 3 pixels", {3, 2, 1}, true, true, {3, 2, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"no pixels", {}, true, true, Bytes(10, 0)},
      {"all pixels, no end code", {1, 2, 3, 1, 2, 3, 1, 2, 3, 1}, false, true,
       {1, 2, 3, 1, 2, 3, 1, 2, 3, 1}},
      {"3 pixels, no end code", {3, 2, 1}, false, false, {}},
      {"pixels past the end", {1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3}, true, true,
       {1, 1, 1, 1, 1, 2, 2, 2, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = start + GifFrame(0, 0, 5, 2, c.indices, {}, false, 2, c.withEnd);
    for (const std::string& tail : {std::string(";"), std::string()}) {
      ReadResult r = ReadBytes(dir, file + tail);
      EXPECT_EQ(r.failed, !c.ok);
      if (!c.ok) continue;
      ASSERT_EQ(r.frames.size(), 1u);
      EXPECT_EQ(Values(*r.frames[0]), c.values);
    }
  }
}

TEST(GifReader, CodesOfTheLzwStream) {
  test::TempDir dir;
  const std::string start = GifStart(3, 1, GifTable(4));
  const std::string frameHead = GifFrame(0, 0, 3, 1, {}, {}).substr(0, 10);
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, int>> codes;
    bool ok;
    Bytes values;
  };
  const Case cases[] = {
      // 6 is the code being defined: the previous string and its first index.
      {"code equal to next", {{4, 3}, {1, 3}, {6, 3}, {5, 3}}, true, {1, 1, 1}},
      {"literals without a clear code", {{2, 3}, {3, 3}, {6, 3}, {5, 4}}, true, {2, 3, 2}},
      {"first code equal to next", {{4, 3}, {6, 3}, {5, 3}}, false, {}},
      {"first code after clear equal to next", {{1, 3}, {2, 3}, {4, 3}, {6, 3}}, false, {}},
      {"code above next", {{4, 3}, {1, 3}, {7, 3}, {5, 3}}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadResult r = ReadBytes(dir, start + frameHead + GifCodes(2, c.codes) + ";");
    EXPECT_EQ(r.failed, !c.ok);
    if (c.ok && r.frames.size() == 1) {
      EXPECT_EQ(Values(*r.frames[0]), c.values);
    }
  }
  // Minimum code sizes outside 2 to 8 are refused.
  for (int m : {0, 1, 9, 12, 255}) {
    std::string data = GifCodes(2, {{4, 3}, {1, 3}, {5, 3}});
    data[0] = static_cast<char>(m);
    EXPECT_TRUE(ReadBytes(dir, start + frameHead + data + ";").failed) << m;
  }
}

TEST(GifReader, ExtensionsAndPaddingBetweenFramesAreSkipped) {
  test::TempDir dir;
  const std::string frame = GifFrame(0, 0, 2, 1, {1, 2}, {});
  const std::string extensions =
      std::string("!\xF9\x04\x01\x00\x00\x02\x00", 8) +                        // graphic control
      std::string("!\xFE\x05hello\x03" "abc\x00", 13) +                          // comment
      std::string("!\xFF\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19) +          // application
      std::string("!\x01\x0c", 3) + std::string(12, '\x01') + std::string("\x02hi\x00", 4) +
      std::string("!\x99\x02xy\x03zzz\x01w\x00", 12) +                      // unknown label
      std::string("\x00\x00", 2);                                            // stray zeros
  const std::string file = GifStart(2, 1, GifTable(4)) + extensions + frame + extensions + frame +
                           extensions + ";";
  ReadResult r = ReadBytes(dir, file);
  ASSERT_FALSE(r.failed);
  ASSERT_EQ(r.frames.size(), 2u);
  EXPECT_EQ(Values(*r.frames[1]), (Bytes{1, 2}));

  // Many extensions in a row are read through, one after another.
  std::string many = GifStart(2, 1, GifTable(4));
  for (int i = 0; i < 20000; ++i) many += std::string("!\xFE\x01x\x00", 5);
  r = ReadBytes(dir, many + frame + ";");
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(r.frames.size(), 1u);
}

TEST(GifReader, WhereTheFramesEnd) {
  test::TempDir dir;
  const std::string start = GifStart(2, 1, GifTable(4));
  const std::string frame = GifFrame(0, 0, 2, 1, {1, 2}, {});
  struct Case {
    const char* name;
    std::string file;
    size_t frames;
    bool failed;   // a frame that cannot be decoded
    bool damaged;  // blocks cut short between frames: the frames before stay good
  };
  const Case cases[] = {
      {"no frame", start + ";", 0, false, false},
      {"no trailer", start + frame, 1, false, false},
      {"bytes that start no block", start + frame + "junk" + frame, 1, false, false},
      {"an empty frame", start + GifFrame(0, 0, 0, 1, {}, {}) + ";", 0, true, false},
      {"frame descriptor cut short", start + frame + frame.substr(0, 6), 1, false, true},
      {"local table cut short", start + GifFrame(0, 0, 2, 1, {1}, GifTable(4)).substr(0, 14), 0,
       false, true},
      {"extension cut short", start + frame + std::string("!\xFE\x05hel", 6), 1, false, true},
      {"extension label alone", start + frame + "!", 1, false, true},
      {"extension without terminator", start + frame + std::string("!\xFE\x01x\x01y", 6), 1,
       false, true},
      {"global table cut short", start.substr(0, 20), 0, false, true},
      {"screen descriptor cut short", start.substr(0, 9), 0, false, true},
      {"image data missing", start + frame.substr(0, 10), 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadResult r = ReadBytes(dir, c.file);
    EXPECT_EQ(r.frames.size(), c.frames);
    EXPECT_EQ(r.failed, c.failed);
    EXPECT_EQ(r.damaged, c.damaged);
  }
  EXPECT_FALSE(GifReader(dir / "missing.gif").signatureOk());
  test::WriteFileBytes(dir / "x.gif", "GIF7");
  EXPECT_FALSE(GifReader(dir / "x.gif").signatureOk());
}

// A cut file either reports an error or gives frames exactly as the whole
// file has them: never a frame with wrong pixels.
TEST(GifReader, CutFilesNeverGiveWrongPixels) {
  test::TempDir dir;
  const std::string whole = test::ReadFileBytes(test::DataPath("coffee_anim.gif"));
  const auto frames = ReadAll(test::DataPath("coffee_anim.gif"));
  ASSERT_EQ(frames.size(), 2u);
  size_t failures = 0;
  for (size_t len = 13; len < whole.size(); len += len < 60 ? 1 : 7) {
    SCOPED_TRACE(len);
    ReadResult r = ReadBytes(dir, whole.substr(0, len));
    failures += r.failed;
    ASSERT_LE(r.frames.size(), 2u);
    for (size_t i = 0; i < r.frames.size(); ++i) {
      EXPECT_EQ(Values(*r.frames[i]), Values(*frames[i]));
      EXPECT_EQ(PaletteBytes(*r.frames[i]), PaletteBytes(*frames[i]));
    }
  }
  EXPECT_GT(failures, 0u);
}

}  // namespace
}  // namespace kwz
