// FastEncode -> FastDecode gives back every plane exactly: real images,
// residual-shaped planes, every filter kind with and without the model
// flag, and the planes that reach the corners of the copy chains.
#include <gtest/gtest.h>

#include <random>

#include "fastcoder/candidate_table.h"
#include "fastcoder/fast_coder.h"
#include "fastcoder/fast_encoder_planes.h"
#include "fastcoder/fast_parse.h"
#include "test_util.h"

namespace kwz {
namespace {

using test::Coded;
using test::FastDecodePlane;
using test::FastEncodePlane;
using test::Plane;

// Encodes with the given kind and flag and first requires that the encoder did not overflow. It
// then decodes with the plane's row length and its true byte count as the expected output size,
// and requires an exact byte match. A failed ASSERT only returns from this helper, so the caller's
// loop goes on to the next mode.
void ExpectRoundTrip(const Plane& plane, int kind, int flag) {
  const Coded coded = FastEncodePlane(plane, kind, flag);
  ASSERT_FALSE(coded.overflowed) << plane.name;
  std::vector<uint8_t> decoded;
  ASSERT_TRUE(FastDecodePlane(coded.bytes, plane.rowLen, kind, flag,
                              static_cast<uint32_t>(plane.bytes.size()), decoded))
      << plane.name << " kind " << kind << " flag " << flag;
  EXPECT_TRUE(decoded == plane.bytes) << plane.name << " kind " << kind << " flag " << flag;
}

void ExpectRoundTripAllModes(const Plane& plane) {
  for (int kind = 0; kind <= 2; ++kind) {
    // The model flag is tried only when rows are longer than 4 bytes, so a plane with rowLen 4 or
    // less is checked in three modes rather than six.
    for (int flag = 0; flag <= (plane.rowLen > 4 ? 1 : 0); ++flag) ExpectRoundTrip(plane, kind, flag);
  }
}

// Each readable image adds three planes: the image itself and two residual planes. For 3-byte
// pixels the residuals come from a single channel plane. With corpus set, only files whose corpus
// path resolves are used, so the result may be empty.
std::vector<Plane> ImagePlanes(bool corpus) {
  std::vector<Plane> planes;
  auto add = [&](const Plane& image, uint32_t bytesPerPixel) {
    // An image with no bytes adds nothing, not even residuals.
    if (image.bytes.empty()) return;
    planes.push_back(image);
    const Plane channel = bytesPerPixel > 1 ? test::ChannelPlane(image, bytesPerPixel) : image;
    planes.push_back(test::ZigzagResidual(channel));
    planes.push_back(test::WrappedResidual(channel));
  };
  if (!corpus) {
    add(test::ImagePlane(test::DataPath("camera64.pgm")), 1);
    add(test::ImagePlane(test::DataPath("chelsea48.ppm")), 3);
    add(test::ImagePlane(test::DataPath("coffee8.bmp")), 1);
    add(test::ImagePlane(test::DataPath("logo4.bmp")), 1);
  } else {
    for (const char* name : {"photo/camera.pgm", "photo/coffee.ppm", "photo/page.pgm"}) {
      const std::string path = test::CorpusPath(name);
      // Only names ending in .ppm are treated as 3 bytes per pixel.
      if (!path.empty()) add(test::ImagePlane(path), std::string(name).ends_with(".ppm") ? 3 : 1);
    }
  }
  return planes;
}

TEST(FastRoundTripTest, ImagesAndResiduals) {
  for (const Plane& plane : ImagePlanes(false)) ExpectRoundTripAllModes(plane);
}

TEST(FastRoundTripTest, LargerCorpusImages) {
  const std::vector<Plane> planes = ImagePlanes(true);
  // With no corpus files found, the test is skipped rather than passing with nothing checked.
  if (planes.empty()) GTEST_SKIP() << "shared corpus not present";
  for (const Plane& plane : planes) ExpectRoundTripAllModes(plane);
}

// Fills in the name, row length and bytes, and calls test::CountHistogram only after the bytes are
// in place.
Plane Made(const std::string& name, uint32_t rowLen, std::vector<uint8_t> bytes) {
  Plane plane;
  plane.name = name;
  plane.rowLen = rowLen;
  plane.bytes = std::move(bytes);
  test::CountHistogram(plane);
  return plane;
}

TEST(FastRoundTripTest, EdgePlanes) {
  std::mt19937 rng(11);
  std::vector<uint8_t> noise(70000);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  std::vector<uint8_t> stripes;
  // Runs of 7 equal bytes cycle through 0, 40 and 80: i = 0..6 gives 0, 7..13 gives 40, 14..20
  // gives 80, and i = 21 starts again at 0.
  for (int i = 0; i < 3000; ++i) stripes.push_back(static_cast<uint8_t>((i / 7) % 3 * 40));
  // The single byte appears once with rowLen 1, where only flag 0 runs, and once with rowLen 8,
  // where both flags run because 8 > 4.
  const Plane planes[] = {
      Made("one byte", 1, {42}),
      Made("one byte, model rows", 8, {200}),
      Made("two bytes", 2, {0, 0}),
      Made("twelve zeros", 6, std::vector<uint8_t>(12, 0)),
      Made("run longer than 632", 100, std::vector<uint8_t>(5000, 9)),
      Made("run of zeros", 64, std::vector<uint8_t>(4000, 0)),
      Made("noise", 300, noise),
      Made("stripes", 30, stripes),
  };
  for (const Plane& plane : planes) ExpectRoundTripAllModes(plane);
}

// Planes stitched from random bytes, runs and repeats at assorted
// distances, with random row lengths: they lead the parse through every
// kind of decision.
TEST(FastRoundTripTest, RandomStructuredPlanes) {
  // The fixed seed makes all 150 planes the same on every run.
  std::mt19937 rng(2024);
  for (int round = 0; round < 150; ++round) {
    const uint32_t rowLen = 1 + static_cast<uint32_t>(rng() % 80);
    const size_t size = 1 + rng() % 6000;
    std::vector<uint8_t> bytes;
    const int alphabet = 1 + static_cast<int>(rng() % 12);
    while (bytes.size() < size) {
      const int what = static_cast<int>(rng() % 4);
      // Copy pieces (what == 3) run up to 700 bytes; runs, literals and near copies run up to 40.
      const size_t n = 1 + rng() % (what == 3 ? 700 : 40);
      // The first piece is always literal, because a run or copy needs earlier bytes.
      if (what == 0 || bytes.empty()) {
        for (size_t i = 0; i < n; ++i) bytes.push_back(static_cast<uint8_t>(rng() % alphabet));
      } else if (what == 1) {
        // About one run in three is zero bytes; the rest repeat a random byte.
        bytes.insert(bytes.end(), n, static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng()));
      } else {
        // Near copies reach back at most 4*rowLen+8 and far ones at most 16383. Both are capped at
        // the bytes already written, so bytes.size()-d stays in range. When d < n the copy
        // overlaps itself; for example d = 1 yields a run.
        const size_t d = 1 + rng() % std::min<size_t>(bytes.size(), what == 2 ? 4 * rowLen + 8 : 16383);
        for (size_t i = 0; i < n; ++i) bytes.push_back(bytes[bytes.size() - d]);
      }
    }
    // The last piece may run past size, so the plane is cut back to exactly size bytes.
    bytes.resize(size);
    ExpectRoundTripAllModes(Made("random " + std::to_string(round), rowLen, bytes));
  }
}

// Five far copies in one chain fill entries 63, 62, 61, 60 and 63 again;
// later chains open at those distances, which decode right only if both
// sides agree on where each far distance went.
TEST(FastRoundTripTest, FarCopiesRotateThroughTheLastEntries) {
  std::mt19937 rng(5);
  std::vector<uint8_t> bytes(3000);
  // These 3000 random bytes form the history that the far distances of up to 2500 reach into.
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  bytes.insert(bytes.end(), 12, 33);  // opens a chain at distance 1
  const uint32_t far[] = {2500, 2400, 2300, 2200, 2100};
  // Five 12-byte copies at five far distances follow in one chain after the distance-1 run.
  for (uint32_t d : far) {
    for (int i = 0; i < 12; ++i) bytes.push_back(bytes[bytes.size() - d]);
  }
  // Random bytes break the chain, so the later copies have to open new chains.
  for (int i = 0; i < 100; ++i) bytes.push_back(static_cast<uint8_t>(rng()));
  for (uint32_t d : {far[1], far[2], far[3], far[4]}) {
    for (int i = 0; i < 20; ++i) bytes.push_back(bytes[bytes.size() - d]);
    for (int i = 0; i < 30; ++i) bytes.push_back(static_cast<uint8_t>(rng()));
  }
  const Plane plane = Made("far copies", 16, bytes);
  for (int kind = 0; kind <= 1; ++kind) {
    ParseOutput parse;
    ClassTable classes;
    // Parsing directly with flag 0 confirms that at least five far copies were chosen. Without
    // that, the rotation checked below could be skipped by the parser.
    ParsePlane(plane.bytes.data(), static_cast<uint32_t>(plane.bytes.size()), plane.rowLen, kind, 0,
               classes, parse);
    EXPECT_GE(parse.farCopies, 5u);
    ExpectRoundTrip(plane, kind, 0);
    ExpectRoundTrip(plane, kind, 1);
  }
  // The table alone: after Build(16), five StoreFar calls fill entries 63, 62, 61 and 60, then 63
  // again, so 2100 replaces 2500 there.
  CandidateTable table;
  table.Build(16);
  for (uint32_t d : far) table.StoreFar(d);
  EXPECT_EQ(table.distance[63], far[4]);
  EXPECT_EQ(table.distance[62], far[1]);
  EXPECT_EQ(table.distance[61], far[2]);
  EXPECT_EQ(table.distance[60], far[3]);
}

TEST(FastRoundTripTest, OneBytePlaneIsHeadersByteAndEscape) {
  const Plane plane = Made("one byte", 1, {0xA5});
  const Coded coded = FastEncodePlane(plane, 0, 0);
  // 30 threshold bits, an 18-bit empty table mask, 8 raw bits and a 6-bit
  // escape: 62 bits, two words.
  EXPECT_EQ(coded.bytes.size(), 8u);
}

}  // namespace
}  // namespace kwz
