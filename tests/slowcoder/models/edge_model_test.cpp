#include "slowcoder/models/edge_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "slowcoder/models/edge_credit.h"
#include "slowcoder/models/edge_tables.h"
#include "filter/prediction_filters.h"
#include "test_util.h"

namespace kwz {
namespace {

// The range coder and the model's tables, as the slow coder's workspace holds them.
struct EdgeSpace {
  RangeCoder rc;
  std::unique_ptr<EdgeModelTables> edge = std::make_unique<EdgeModelTables>();
};

using Bytes = std::vector<uint8_t>;

struct Image {
  uint32_t w = 0, h = 0;
  int depth = 1;
  Bytes px;  // interleaved
};

// A binary PNM file of tests/data with maximum value 255 (channel bytes in
// file order).
Image ReadPnm(const std::string& name) {
  const std::string bytes = test::ReadFileBytes(test::DataPath(name));
  std::istringstream header(bytes);
  std::string magic;
  Image img;
  uint32_t maxValue = 0;
  header >> magic >> img.w >> img.h >> maxValue;
  img.depth = magic == "P6" ? 3 : 1;
  const size_t start = static_cast<size_t>(header.tellg()) + 1;
  img.px.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                bytes.begin() + static_cast<std::ptrdiff_t>(start + size_t{img.w} * img.h * img.depth));
  return img;
}

Bytes Channel(const Image& img, int c) {
  Bytes plane(size_t{img.w} * img.h);
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = img.px[i * img.depth + c];
  return plane;
}

// The w x h window at (x0, y0) of a plane of width pw.
Bytes Crop(const Bytes& plane, uint32_t pw, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
  Bytes out;
  for (uint32_t y = 0; y < h; ++y) {
    const auto row = plane.begin() + static_cast<std::ptrdiff_t>((y0 + y) * pw + x0);
    out.insert(out.end(), row, row + w);
  }
  return out;
}

StreamState EdgeState(int e, int bytesPerPixel = 1) {
  StreamState st;
  st.slowCoder = 1;
  st.maxError = e;
  st.bytesPerPixel = bytesPerPixel;
  return st;
}

// What the edge model is told: kind 1, the model flag, the bound.
ChannelCoding CodingOf(const StreamState& state) { return {1, 1, state.maxError, false}; }

struct PlaneResult {
  Bytes coded;
  Bytes recon;
  Bytes decoded;
  bool ok = false;
};

// Codes a plane (recon starting as the source), then decodes it with a
// second workspace.
PlaneResult PlaneRoundTrip(const Bytes& src, uint32_t w, uint32_t h, int e) {
  const StreamState st = EdgeState(e);
  PlaneResult r;
  Bytes data = src;
  r.recon = src;
  {
    EdgeSpace ws;
    BitWriter bs;
    bs.BeginWrite(src.size() * 2 + 65536);
    EncodeEdgePlane(bs, CodingOf(st), ws.rc, *ws.edge, data.data(), w, h, e == 0 ? data.data() : r.recon.data());
    EXPECT_FALSE(bs.overflowed());
    r.coded.assign(bs.data(), bs.data() + bs.FinishWrite());
    if (e == 0) r.recon = data;
  }
  EdgeSpace ws;
  BitReader bs(r.coded);
  r.decoded.assign(src.size(), 0xAA);
  r.ok = DecodeEdgePlane(bs, CodingOf(st), ws.rc, *ws.edge, r.decoded.data(), w, h) && !bs.bad() &&
         bs.readPosition() == r.coded.size();
  return r;
}

int MaxError(const Bytes& a, const Bytes& b) {
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

// Lossless planes: camera (grey) and the three channels of chelsea, raw as
// the model sees them and median-filtered as the fast path would leave them.
TEST(EdgeModel, RealPlanesRoundTripLosslessly) {
  struct Case {
    std::string name;
    Bytes plane;
    uint32_t w, h;
  };
  std::vector<Case> cases;
  const Image camera = ReadPnm("camera64.pgm");
  const Image chelsea = ReadPnm("chelsea48.ppm");
  cases.push_back({"camera", Channel(camera, 0), camera.w, camera.h});
  for (int c = 0; c < 3; ++c) {
    cases.push_back({"chelsea/" + std::to_string(c), Channel(chelsea, c), chelsea.w, chelsea.h});
  }
  const size_t raw = cases.size();
  for (size_t i = 0; i < raw; ++i) {
    Case med = cases[i];
    uint32_t counts[256] = {};
    ForwardMed(med.plane.data(), med.w, med.h, counts);
    med.name += "/median";
    cases.push_back(med);
  }
  for (const Case& c : cases) {
    const PlaneResult r = PlaneRoundTrip(c.plane, c.w, c.h, 0);
    EXPECT_TRUE(r.ok) << c.name;
    EXPECT_EQ(r.decoded, c.plane) << c.name;
    EXPECT_EQ(r.recon, c.plane) << c.name;
    EXPECT_LT(r.coded.size(), c.plane.size()) << c.name;
  }
  // Coding is deterministic.
  EXPECT_EQ(PlaneRoundTrip(cases[0].plane, cases[0].w, cases[0].h, 0).coded,
            PlaneRoundTrip(cases[0].plane, cases[0].w, cases[0].h, 0).coded);
}

TEST(EdgeModel, NearLosslessPlanesStayWithinTheBound) {
  const Image camera = ReadPnm("camera64.pgm");
  const Bytes plane = Channel(camera, 0);
  size_t previous = SIZE_MAX;
  for (int e = 1; e <= 15; ++e) {
    const PlaneResult r = PlaneRoundTrip(plane, camera.w, camera.h, e);
    EXPECT_TRUE(r.ok) << e;
    EXPECT_EQ(r.decoded, r.recon) << e;
    EXPECT_LE(MaxError(r.decoded, plane), e) << e;
    if (e <= 4) {
      EXPECT_LT(r.coded.size(), previous) << e;
    }
    previous = r.coded.size();
  }
}

// Samples near 0 and 255 whose quantised value would wrap are sent exactly.
TEST(EdgeModel, NearLosslessExtremesDoNotWrap) {
  std::minstd_rand rng(5);
  const uint32_t w = 23, h = 17;
  Bytes plane(w * h);
  for (uint8_t& v : plane) {
    const int r = static_cast<int>(rng() % 12);
    v = static_cast<uint8_t>(rng() % 2 ? 255 - r : r);
  }
  for (int e : {1, 3, 7, 15}) {
    const PlaneResult r = PlaneRoundTrip(plane, w, h, e);
    EXPECT_TRUE(r.ok) << e;
    EXPECT_EQ(r.decoded, r.recon) << e;
    EXPECT_LE(MaxError(r.decoded, plane), e) << e;
  }
}

// Planes 1 to 5 samples wide mirror their right border from the left border
// cells; lossless and near-lossless both round-trip.
TEST(EdgeModel, NarrowPlanesRoundTrip) {
  const Image camera = ReadPnm("camera64.pgm");
  const Bytes full = Channel(camera, 0);
  for (uint32_t w = 1; w <= 5; ++w) {
    for (uint32_t h : {1u, 2u, 7u, 40u}) {
      const Bytes plane = Crop(full, camera.w, 30, 10, w, h);
      for (int e : {0, 2}) {
        const PlaneResult r = PlaneRoundTrip(plane, w, h, e);
        EXPECT_TRUE(r.ok) << w << "x" << h << " e" << e;
        EXPECT_EQ(r.decoded, r.recon) << w << "x" << h << " e" << e;
        EXPECT_LE(MaxError(r.decoded, plane), e) << w << "x" << h;
      }
    }
  }
}

TEST(EdgeModel, FlatPlaneCodesInOneQuietContext) {
  // A plane of 72 matches the start cells: every digit but the first sits in
  // the middle, activity 0, R and V set: one context codes every sample.
  const uint32_t w = 64, h = 64;
  const Bytes plane(w * h, 72);
  const StreamState st = EdgeState(0);
  EdgeSpace ws;
  BitWriter bs;
  bs.BeginWrite(1 << 16);
  Bytes data = plane;
  EncodeEdgePlane(bs, CodingOf(st), ws.rc, *ws.edge, data.data(), w, h, data.data());
  const size_t size = bs.FinishWrite();
  EXPECT_LT(size, 40u);
  int quiet = 8 + 16;
  for (int k = 0; k < edge::DigitCount; ++k) quiet += edge::DigitWeight[k][1];
  const SmallValueModel& m = ws.edge->model[0].contexts[quiet];
  // Only zeros were coded there: symbol 0 holds all but the start counts.
  EXPECT_EQ(m.w[0] & 0x8000, 0x8000);
  EXPECT_GT(m.w[1], 8 * ((m.w[0] & 0x7FFFu) - m.w[1]));
  // Other flat planes round-trip and stay small.
  for (int v : {0, 22, 23, 200, 255}) {
    const PlaneResult r = PlaneRoundTrip(Bytes(w * h, static_cast<uint8_t>(v)), w, h, 0);
    EXPECT_TRUE(r.ok) << v;
    EXPECT_EQ(r.decoded, Bytes(w * h, static_cast<uint8_t>(v))) << v;
    EXPECT_LT(r.coded.size(), 80u) << v;
  }
}

TEST(EdgeModel, DamagedPlaneIsRefusedOrMarkedBad) {
  const Image camera = ReadPnm("camera64.pgm");
  const Bytes plane = Channel(camera, 0);
  const PlaneResult good = PlaneRoundTrip(plane, camera.w, camera.h, 0);
  const StreamState st = EdgeState(0);
  for (size_t cut : {size_t{1}, good.coded.size() / 2, good.coded.size() - 5}) {
    EdgeSpace ws;
    const std::vector<uint8_t> bsBytes = Bytes(good.coded.begin(), good.coded.begin() + static_cast<std::ptrdiff_t>(cut));
    BitReader bs(bsBytes);
    Bytes out(plane.size());
    const bool ok = DecodeEdgePlane(bs, CodingOf(st), ws.rc, *ws.edge, out.data(), camera.w, camera.h);
    EXPECT_TRUE(!ok || bs.bad() || bs.readPosition() != cut) << cut;
  }
}

// Credits reach contexts that may never code: their totals must stay in 15
// bits however often they are credited.
TEST(EdgeModel, CreditsNeverPushATotalPast15Bits) {
  edge::ContextTable models;
  models.Reset();
  BitWriter bs;
  bs.BeginWrite(4096);
  RangeCoder rc;
  rc.StartEncoding(bs);
  rc.PrepareBuckets(1);
  std::minstd_rand rng(9);
  for (int i = 0; i < 6000; ++i) {
    edge::CodedContext c{};
    c.ctx = 3;  // act 3, all digits 0
    c.esc = 8 * 3 + 4;
    c.symbol = static_cast<int32_t>(rng() % 40);
    c.mirrored = static_cast<int32_t>(rng() % 40);
    edge::CreditNeighbours(models, rc.buckets(), c);
  }
  rc.FinishEncoding();
  for (int i = 0; i < edge::ContextCount; ++i) {
    uint32_t sum = 0;
    for (int s = 1; s < 8; ++s) sum += models[i].w[s];
    ASSERT_EQ(models[i].w[0] & 0x7FFFu, sum) << i;
  }
}

// A stream that codes a 25 x 3 image of one byte per pixel, offered to the
// decoder with headers of sub-byte depths, whose pixel bytes are fewer than
// the walk's 75: refused, nothing written past dataSize. (A 7-bit header of
// the same size decodes it, so the stream itself is sound.)
TEST(EdgeModel, ImageLargerThanItsPixelBytesIsRefused) {
  const Image camera = ReadPnm("camera64.pgm");
  const uint32_t w = 25, h = 3;
  const Bytes src = Crop(Channel(camera, 0), camera.w, 10, 20, w, h);
  const StreamState st = EdgeState(0);
  ImageHeader seven;
  ASSERT_TRUE(SetImageGeometry(seven, static_cast<int>(w), static_cast<int>(h), 7, false));
  Bytes coded;
  {
    EdgeSpace ws;
    BitWriter bs;
    bs.BeginWrite(4096);
    Bytes data = src;
    EncodeEdgeImage(bs, CodingOf(st), st.channels, ws.rc, *ws.edge, seven, data.data());
    coded.assign(bs.data(), bs.data() + bs.FinishWrite());
  }
  struct Case {
    int bits;
    bool packed;
  };
  for (const Case& c : {Case{7, false}, Case{1, false}, Case{1, true}, Case{2, true}, Case{4, false}}) {
    ImageHeader header;
    ASSERT_TRUE(SetImageGeometry(header, static_cast<int>(w), static_cast<int>(h), c.bits, c.packed));
    EdgeSpace ws;
    BitReader bs(coded);
    Bytes out(src.size() + 16, 0xA5);
    const bool ok = DecodeEdgeImage(bs, CodingOf(st), st.channels, ws.rc, *ws.edge, header, out.data());
    if (c.bits == 7) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(src.size())), src);
      continue;
    }
    EXPECT_FALSE(ok) << c.bits << (c.packed ? " packed" : "");
    EXPECT_EQ(std::count(out.begin() + header.dataSize, out.end(), 0xA5),
              static_cast<std::ptrdiff_t>(out.size() - header.dataSize))
        << c.bits << (c.packed ? " packed" : "");
  }
}

struct InterleavedCase {
  std::string name;
  int depth;
  int e;
  // mode, offset, coefficients of the channels at positions 0..3
  uint8_t mode[4];
  uint8_t offset[4];
  int32_t coef[4][3];
};

// Interleaved images of 3 and 4 bytes per pixel, with and without the
// in-coder decorrelation, lossless and near-lossless.
TEST(EdgeModel, InterleavedImagesRoundTrip) {
  const Image chelsea = ReadPnm("chelsea48.ppm");
  const std::vector<InterleavedCase> cases = {
      {"plain", 3, 0, {5, 5, 5, 0}, {0, 0, 0, 0}, {}},
      {"decorrelated", 3, 0, {5, 13, 13, 0}, {0, 128, 100, 0}, {{}, {}, {64, 64, 0}}},
      {"weights", 3, 0, {5, 13, 13, 0}, {0, 7, 250, 0}, {{}, {}, {-50, 170, 0}}},
      {"four", 4, 0, {5, 13, 13, 13}, {0, 3, 9, 77}, {{}, {}, {128, 0, 0}, {40, 50, 38}}},
      {"near e1", 3, 1, {5, 13, 13, 0}, {0, 128, 100, 0}, {{}, {}, {64, 64, 0}}},
      {"near e5", 4, 5, {5, 13, 13, 13}, {0, 3, 9, 77}, {{}, {}, {0, 128, 0}, {-64, 191, 0}}},
      {"near e15", 3, 15, {5, 5, 5, 0}, {0, 0, 0, 0}, {}},
  };
  for (const InterleavedCase& c : cases) {
    const uint32_t w = chelsea.w, h = chelsea.h;
    Bytes src(size_t{w} * h * c.depth);
    for (size_t i = 0; i < size_t{w} * h; ++i) {
      for (int b = 0; b < c.depth; ++b) {
        src[i * c.depth + b] = b < 3 ? chelsea.px[i * 3 + b] : static_cast<uint8_t>(i * 7);
      }
    }
    StreamState st = EdgeState(c.e, c.depth);
    // Positions reversed for three channels, to exercise channelAtPosition.
    for (int p = 0; p < c.depth; ++p) {
      const int ch = c.depth == 3 ? 2 - p : p;
      st.channels[p].channelAtPosition = static_cast<uint8_t>(ch);
      st.channels[ch].position = static_cast<uint8_t>(p);
      st.channels[ch].mode = c.mode[p];
      st.channels[ch].offset = c.offset[p];
      for (int k = 0; k < 3; ++k) st.channels[ch].coef[k] = c.coef[p][k];
    }
    ImageHeader header;
    ASSERT_TRUE(SetImageGeometry(header, static_cast<int>(w), static_cast<int>(h), 8 * c.depth,
                                 false));
    Bytes data = src;
    Bytes coded;
    {
      EdgeSpace ws;
      BitWriter bs;
      bs.BeginWrite(src.size() * 2 + 65536);
      EncodeEdgeImage(bs, CodingOf(st), st.channels, ws.rc, *ws.edge, header, data.data());
      EXPECT_FALSE(bs.overflowed()) << c.name;
      coded.assign(bs.data(), bs.data() + bs.FinishWrite());
    }
    EdgeSpace ws;
    BitReader bs(coded);
    Bytes out(src.size());
    EXPECT_TRUE(DecodeEdgeImage(bs, CodingOf(st), st.channels, ws.rc, *ws.edge, header, out.data())) << c.name;
    EXPECT_EQ(bs.readPosition(), coded.size()) << c.name;
    EXPECT_EQ(out, data) << c.name;
    EXPECT_LE(MaxError(out, src), c.e) << c.name;
    EXPECT_LT(coded.size(), src.size() * 3 / 4) << c.name;
  }
}

}  // namespace
}  // namespace kwz
