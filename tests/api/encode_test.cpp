// kwz::Encode writes what the program writes, whatever the threads; views
// and options it cannot take are refused with a reason.
#include <gtest/gtest.h>

#include <thread>

#include "api/api_support.h"
#include "kwz/kwz.hpp"
#include "test_util.h"

namespace kwz::test {
namespace {

// Each case pairs the program's command-line switches with the EncodeOptions that must give the
// same archive byte for byte.
struct SettingsCase {
  std::vector<std::string> switches;
  EncodeOptions options;
};

const SettingsCase kSettings[] = {
    {{}, {}},
    {{"-Q9"}, {.quality = 9}},
    {{"-E2"}, {.maxError = 2}},
    {{"-S"}, {.slow = true}},
    {{"-F-", "-E1"}, {.maxError = 1, .filters = false}},
};

TEST(LibraryEncodeTest, WritesTheProgramsArchiveByteForByte) {
  // Grey, RGB and RGBA sources; a corpus photo where the corpus is present.
  std::vector<std::string> files = {DataPath("camera64.pgm"), DataPath("chelsea48.ppm"),
                                    DataPath("chelsea23_rgba.pam")};
  // The corpus photo is added only when the corpus folder is found. Without it the test still
  // covers the three sample files.
  if (!CorpusPath("photo").empty()) files.push_back(CorpusPath("photo/coins.pgm"));
  for (const std::string& file : files) {
    const Pixels pixels = ReadNetpbm(file);
    for (const SettingsCase& c : kSettings) {
      // The trace names only the first switch, so the "-F-" "-E1" row shows as "-F-".
      SCOPED_TRACE(file + " " + (c.switches.empty() ? "default" : c.switches[0]));
      EXPECT_EQ(Encode(pixels.view(), c.options), ProgramArchive(file, c.switches));
    }
  }
}

TEST(LibraryEncodeTest, StridesAndThreadsDoNotChangeTheBytes) {
  const Pixels p = ReadNetpbm(DataPath("chelsea48.ppm"));
  // Every variant below, whether strided, flipped or threaded, must reproduce these bytes from a
  // single-thread encode of the packed view.
  const std::vector<uint8_t> expected = Encode(p.view(), {.threads = 1});
  // The same pixels bottom row first and as planes, read through strides.
  const size_t plane = size_t{p.width} * p.height;
  std::vector<uint8_t> upsideDown(p.samples.size()), planar(p.samples.size());
  // A row is width times three samples, because the copies below assume RGB.
  const size_t row = size_t{p.width} * 3;
  for (uint32_t y = 0; y < p.height; ++y) {
    // Row y is stored at row height-1-y. With a height of 48, row 0 lands in row 47.
    std::copy_n(p.samples.data() + y * row, row, upsideDown.data() + (p.height - 1 - y) * row);
    for (uint32_t x = 0; x < p.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        // Channel c of pixel (x, y) goes to plane c at offset y * width + x.
        planar[c * plane + y * p.width + x] = p.samples[y * row + x * 3 + c];
      }
    }
  }
  // The view starts at the last stored row, which holds the image's first row, and the negative
  // row stride steps back up through memory.
  ImageView flipped(upsideDown.data() + (p.height - 1) * row, p.width, p.height, 3);
  flipped.rowStride = -static_cast<std::ptrdiff_t>(row);
  ImageView planes(planar.data(), p.width, p.height, 3);
  planes.rowStride = p.width;
  planes.pixelStride = 1;
  // One sample steps to the next pixel, one width to the next row and one plane to the next
  // channel.
  planes.channelStride = static_cast<std::ptrdiff_t>(plane);
  EXPECT_EQ(Encode(flipped, {.threads = 3}), expected);
  // Three threads and threads = 0 must give the bytes of the single-thread encode.
  EXPECT_EQ(Encode(planes, {.threads = 0}), expected);

  // Many calls at once share nothing.
  std::vector<std::vector<uint8_t>> results(6);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i) {
    // i is captured by value so each thread writes only its own slot. The pixels are only read.
    threads.emplace_back([&, i] { results[i] = Encode(p.view(), {.threads = 2}); });
  }
  // All threads are joined before any result is compared.
  for (std::thread& t : threads) t.join();
  for (const std::vector<uint8_t>& r : results) EXPECT_EQ(r, expected);
}

TEST(LibraryEncodeTest, RefusesWhatItCannotCode) {
  // One buffer of 16384 samples, all 7, backs every view. Each case has to fail on its view or
  // options.
  const std::vector<uint8_t> pixels(64 * 64 * 4, 7);
  struct Refusal {
    ImageView view;
    EncodeOptions options;
    const char* reason;
  };
  // The shape is valid, so only the null data pointer can be the reason for refusing it.
  ImageView noPixels(nullptr, 8, 8, 1);
  const Refusal refusals[] = {
      {ImageView(pixels.data(), 8, 8, 2), {}, "channels"},
      {ImageView(pixels.data(), 8, 8, 5), {}, "channels"},
      {ImageView(pixels.data(), 0, 8, 1), {}, "empty"},
      {ImageView(pixels.data(), 70000, 1, 1), {}, "65535"},
      {noPixels, {}, "no pixels"},
      {ImageView(pixels.data(), 8, 8, 1), {.quality = 10}, "quality"},
      {ImageView(pixels.data(), 8, 8, 1), {.maxError = 16}, "maximal error"},
      {ImageView(pixels.data(), 8, 8, 1), {.maxError = -1}, "maximal error"},
      {ImageView(pixels.data(), 8, 8, 1), {.threads = -1}, "threads"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.reason);
    try {
      Encode(r.view, r.options);
      ADD_FAILURE() << "not refused";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), Status::InvalidArgument);
      // The reason only has to appear somewhere in the error text.
      EXPECT_NE(std::string(e.what()).find(r.reason), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace kwz::test
