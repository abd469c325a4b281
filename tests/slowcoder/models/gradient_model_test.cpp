/*
 * Tests the gradient model's plane and interleaved-image coders by round trips. Lossless output
 * must equal the source, near-lossless output must stay within maxError and decode exactly to the
 * encoder's reconstruction, and encoding must repeat byte for byte. The helpers code with a fresh
 * GradientSpace and decode with another. A decode counts as good only when it ends exactly at the
 * stream's end. Further cases cover narrow and flat planes, values at the range ends, workspace
 * reuse, and cut, damaged or malformed streams.
 */
#include "slowcoder/models/gradient_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/pnm.h"
#include "rangecoder/value_models.h"
#include "filter/prediction_filters.h"
#include "test_util.h"

namespace kwz {
namespace {

// The range coder and the model's tables, as the slow coder's workspace holds them.
struct GradientSpace {
  RangeCoder rc;
  std::unique_ptr<GradientModelTables> gradient = std::make_unique<GradientModelTables>();
};

using Bytes = std::vector<uint8_t>;

// A coding state for the gradient model: kind 2 with the model flag.
StreamState GradientState(int maxError, int bytesPerPixel = 1) {
  StreamState s;
  s.slowCoder = 1;
  s.bytesPerPixel = bytesPerPixel;
  s.maxError = maxError;
  // Channels are reset before all four get mode 6. The interleaved cases later set mode, position
  // and coefficients on top of this.
  ResetChannels(s.channels);
  for (int c = 0; c < 4; ++c) s.channels[c].mode = 6;
  return s;
}

// What the gradient model is told: kind 2, the model flag, the bound.
ChannelCoding CodingOf(const StreamState& state) { return {2, 1, state.maxError, false}; }

// FinishWrite returns the number of bytes written, and only those are copied out of the writer.
Bytes Finish(BitWriter& bs) {
  const size_t n = bs.FinishWrite();
  return Bytes(bs.data(), bs.data() + n);
}

// Encodes a plane; recon receives the reconstruction.
Bytes EncodePlane(const StreamState& state, const Bytes& plane, uint32_t w, uint32_t h,
                  Bytes& recon) {
  BitWriter bs;
  // The room is twice the plane plus a fixed margin, and none of these helpers checks overflowed.
  bs.BeginWrite(plane.size() * 2 + 4096 + 1024);
  GradientSpace ws;
  Bytes src = plane;
  recon = plane;
  // Lossy coding writes its reconstruction into recon, a copy of the plane. Lossless coding passes
  // src as both input and target, and recon is then copied from src. A test comparing recon with
  // the plane therefore checks that the samples came back unchanged.
  EncodeGradientPlane(bs, CodingOf(state), ws.rc, *ws.gradient, src.data(), w, h, state.maxError ? recon.data() : src.data());
  if (state.maxError == 0) recon = src;
  return Finish(bs);
}

// Decodes a plane; false when the decoder refuses it or the stream does not
// end exactly at its length.
bool DecodePlane(const StreamState& state, const Bytes& coded, uint32_t w, uint32_t h, Bytes& out) {
  BitReader bs(coded);
  GradientSpace ws;
  // Zero-filled, so every check compares defined bytes.
  out.assign(size_t{w} * h, 0);
  const bool ok = DecodeGradientPlane(bs, CodingOf(state), ws.rc, *ws.gradient, out.data(), w, h);
  // A decode that succeeds but leaves bytes unread, or that marks the reader bad, counts as a
  // failure.
  return ok && !bs.bad() && bs.readPosition() == coded.size();
}

struct Plane {
  Bytes bytes;
  uint32_t w = 0, h = 0;
};

std::unique_ptr<ImageRecord> LoadData(const std::string& name) {
  auto image = ReadPnm(test::DataPath(name));
  // The failure is recorded but the null pointer is still returned, so callers check it
  // themselves.
  if (!image) ADD_FAILURE() << "cannot read " << name;
  return image;
}

// Channel c of an image, cropped to w x h from the top left.
Plane ChannelOf(const ImageRecord& image, int c, uint32_t w, uint32_t h) {
  // The crop is clamped to the image, so asking 64 x 64 of a smaller image gives the whole image.
  Plane p{{}, std::min<uint32_t>(w, image.width()), std::min<uint32_t>(h, image.height())};
  const int B = image.bytesPerPixel();
  for (uint32_t y = 0; y < p.h; ++y) {
    // Samples are read at rowBytes per row and B bytes per pixel, and c picks the byte within the
    // pixel.
    for (uint32_t x = 0; x < p.w; ++x) p.bytes.push_back(image.pixels()[y * image.rowBytes() + x * B + c]);
  }
  return p;
}

int MaxError(const Bytes& a, const Bytes& b) {
  int worst = 0;
  // Assumes b is at least as long as a; the bytes are promoted to int, so differences cannot wrap.
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

struct PlaneCase {
  std::string name;
  Plane plane;
};

std::vector<PlaneCase> PlaneCases() {
  std::vector<PlaneCase> cases;
  auto camera = LoadData("camera64.pgm");
  auto chelsea = LoadData("chelsea48.ppm");
  // When either file is missing, the failure has already been added and an empty list comes back.
  // The lossless test then runs no case, while the near-lossless test asserts that the list is not
  // empty.
  if (!camera || !chelsea) return cases;
  cases.push_back({"camera", ChannelOf(*camera, 0, 64, 64)});
  cases.push_back({"chelsea green", ChannelOf(*chelsea, 1, 64, 64)});
  // Narrow planes: the borders stand in for missing columns.
  for (uint32_t w = 1; w <= 5; ++w) {
    cases.push_back({"camera width " + std::to_string(w), ChannelOf(*camera, 0, w, 40)});
  }
  cases.push_back({"one row", ChannelOf(*camera, 0, 64, 1)});
  cases.push_back({"one sample", ChannelOf(*camera, 0, 1, 1)});
  cases.push_back({"flat", Plane{Bytes(40 * 24, 77), 40, 24}});
  cases.push_back({"white", Plane{Bytes(17 * 9, 255), 17, 9}});
  // Residual-like content: the kind-2 filter's output of a real plane.
  Plane filtered = ChannelOf(*camera, 0, 64, 64);
  std::vector<uint32_t> counts(256);
  // The plane is filtered in place, with a 256-entry counts buffer.
  ForwardAdaptive(filtered.bytes.data(), filtered.w, filtered.h, counts.data());
  cases.push_back({"kind-2 residuals", filtered});
  return cases;
}

TEST(GradientPlane, RoundTripsLosslessAndEncodesDeterministically) {
  const StreamState state = GradientState(0);
  for (const PlaneCase& c : PlaneCases()) {
    SCOPED_TRACE(c.name);
    Bytes recon, recon2, decoded;
    const Bytes coded = EncodePlane(state, c.plane.bytes, c.plane.w, c.plane.h, recon);
    EXPECT_EQ(recon, c.plane.bytes);
    // A second encoding, from its own new workspace, must give the same bytes.
    EXPECT_EQ(EncodePlane(state, c.plane.bytes, c.plane.w, c.plane.h, recon2), coded);
    ASSERT_TRUE(DecodePlane(state, coded, c.plane.w, c.plane.h, decoded));
    EXPECT_EQ(decoded, c.plane.bytes);
  }
}

TEST(GradientPlane, NearLosslessStaysWithinTheBoundAndDecodesToTheReconstruction) {
  const std::vector<PlaneCase> cases = PlaneCases();
  ASSERT_FALSE(cases.empty());
  for (int e = 1; e <= 15; ++e) {
    for (const PlaneCase& c : cases) {
      // Camera, camera width 2 and white are coded at every bound. The other cases run only where
      // e % 7 == 1, that is at e = 1, 8 and 15.
      if (c.name != "camera" && c.name != "camera width 2" && c.name != "white" && e % 7 != 1) {
        continue;
      }
      SCOPED_TRACE(c.name + ", e = " + std::to_string(e));
      const StreamState state = GradientState(e);
      Bytes recon, decoded;
      const Bytes coded = EncodePlane(state, c.plane.bytes, c.plane.w, c.plane.h, recon);
      EXPECT_LE(MaxError(recon, c.plane.bytes), e);
      ASSERT_TRUE(DecodePlane(state, coded, c.plane.w, c.plane.h, decoded));
      EXPECT_EQ(decoded, recon);
    }
  }
}

TEST(GradientPlane, ValuesNearTheEndsAreCodedExactlyInsteadOfWrapping) {
  // 255 predicted at 250 with e = 3 would quantise to 256; 0 at 5 to -1.
  Plane p{{}, 16, 8};
  // Samples cycle 255, 250, 0; with width 16 the cycle shifts each row, so the ends and a near-end
  // sample sit side by side in rows and columns.
  for (uint32_t i = 0; i < p.w * p.h; ++i) p.bytes.push_back(i % 3 == 0 ? 255 : (i % 3 == 1 ? 250 : 0));
  for (int e : {3, 15}) {
    const StreamState state = GradientState(e);
    Bytes recon, decoded;
    const Bytes coded = EncodePlane(state, p.bytes, p.w, p.h, recon);
    EXPECT_LE(MaxError(recon, p.bytes), e);
    for (size_t i = 0; i < p.bytes.size(); ++i) {
      if (p.bytes[i] == 255) {
        EXPECT_GE(recon[i], 255 - e);
      }
      if (p.bytes[i] == 0) {
        EXPECT_LE(recon[i], e);
      }
    }
    // Decoding must give the reconstruction with its end values kept, not the source.
    ASSERT_TRUE(DecodePlane(state, coded, p.w, p.h, decoded));
    EXPECT_EQ(decoded, recon);
  }
}

TEST(GradientPlane, WorkspaceReusedAcrossCodingsGivesTheSameBytes) {
  auto camera = LoadData("camera64.pgm");
  ASSERT_TRUE(camera);
  const Plane big = ChannelOf(*camera, 0, 64, 64);
  const Plane small = ChannelOf(*camera, 0, 13, 11);
  const StreamState state = GradientState(0);
  Bytes recon;
  const Bytes alone = EncodePlane(state, small.bytes, small.w, small.h, recon);

  // The same workspace first codes a larger plane, then the small one.
  GradientSpace ws;
  BitWriter bs;
  bs.BeginWrite(1 << 16);
  Bytes a = big.bytes;
  EncodeGradientPlane(bs, CodingOf(state), ws.rc, *ws.gradient, a.data(), big.w, big.h, a.data());
  // RestartWrite drops the first plane's bytes, so only the small plane's output is compared.
  // Equality with a fresh workspace shows that nothing left by the larger plane changes it.
  bs.RestartWrite();
  Bytes b = small.bytes;
  EncodeGradientPlane(bs, CodingOf(state), ws.rc, *ws.gradient, b.data(), small.w, small.h, b.data());
  EXPECT_EQ(Finish(bs), alone);
}

TEST(GradientPlane, DamagedStreamsAreRefusedWithoutCrashing) {
  auto camera = LoadData("camera64.pgm");
  ASSERT_TRUE(camera);
  const Plane p = ChannelOf(*camera, 0, 64, 64);
  const StreamState state = GradientState(0);
  Bytes recon, out;
  const Bytes coded = EncodePlane(state, p.bytes, p.w, p.h, recon);
  // Cut short.
  for (size_t keep : {size_t{4}, coded.size() / 2, coded.size() - 4}) {
    const Bytes cut(coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(keep));
    // Keeping 4 bytes, half, or all but 4 must each be refused.
    EXPECT_FALSE(DecodePlane(state, cut, p.w, p.h, out)) << keep;
  }
  // Flipped bytes decode to something or are refused, but never crash.
  for (size_t at = 1; at < coded.size(); at += 97) {
    Bytes damaged = coded;
    damaged[at] ^= 0x5A;
    // The result is ignored. The only check is that decoding finishes, for every 97th byte
    // starting at 1.
    DecodePlane(state, damaged, p.w, p.h, out);
  }
}

TEST(GradientPlane, SymbolWithoutResidualIsBadData) {
  // A stream whose first symbol is 256: even, with bucket value 127. The
  // first sample's contexts are fixed (left neighbour 0, activity 15).
  const StreamState state = GradientState(0);
  BitWriter bs;
  bs.BeginWrite(1 << 12);
  RangeCoder rc;
  rc.StartEncoding(bs);
  rc.PrepareBuckets(2);
  ParityModel pm{{4096, 2048, 2816, 2816}};
  const int entries[2] = {15, 15};
  EncodeParityValue(rc, pm, entries, 256);
  // Eight more coded bits follow the symbol, so the stream does not end right after it.
  for (int i = 0; i < 8; ++i) rc.EncodeBit(1, 1, 0);
  rc.FinishEncoding();
  const Bytes coded = Finish(bs);

  BitReader in(coded);
  GradientSpace ws;
  Bytes out(4 * 4);
  EXPECT_FALSE(DecodeGradientPlane(in, CodingOf(state), ws.rc, *ws.gradient, out.data(), 4, 4));
  // The decoder must both return false and mark the reader bad.
  EXPECT_TRUE(in.bad());
}

// --- interleaved images ---

Bytes EncodeImage(const StreamState& state, const ImageHeader& h, Bytes& pixels) {
  BitWriter bs;
  bs.BeginWrite(pixels.size() * 2 + 4096 + 1024);
  GradientSpace ws;
  EncodeGradientImage(bs, CodingOf(state), state.channels, ws.rc, *ws.gradient, h, pixels.data());
  return Finish(bs);
}

bool DecodeImage(const StreamState& state, const ImageHeader& h, const Bytes& coded, Bytes& out) {
  BitReader bs(coded);
  GradientSpace ws;
  // Bytes per pixel are (format & 63) rounded up to whole bytes; 24 gives (24 + 7) >> 3 = 3.
  out.assign(size_t{h.width} * h.height * (((h.format & 63) + 7) >> 3), 0);
  const bool ok = DecodeGradientImage(bs, CodingOf(state), state.channels, ws.rc, *ws.gradient, h, out.data());
  return ok && !bs.bad() && bs.readPosition() == coded.size();
}

struct ImageCase {
  std::string name;
  int bytesPerPixel;
  int maxError;
  bool decorrelate;
  int order[4];  // channel at each position
};

TEST(GradientImage, RoundTripsThreeAndFourBytesPerPixel) {
  auto chelsea = LoadData("chelsea48.ppm");
  ASSERT_TRUE(chelsea);
  const uint32_t w = chelsea->width(), h = chelsea->height();
  const ImageCase cases[] = {
      {"rgb", 3, 0, false, {0, 1, 2, 3}},
      {"rgb decorrelated, green first", 3, 0, true, {1, 0, 2, 3}},
      {"rgb e=2", 3, 2, true, {0, 1, 2, 3}},
      {"rgba decorrelated", 4, 0, true, {2, 1, 0, 3}},
      {"rgba e=5", 4, 5, false, {0, 2, 1, 3}},
  };
  for (const ImageCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int B = c.bytesPerPixel;
    Bytes source;
    for (uint32_t i = 0; i < w * h; ++i) {
      // The source image is read as 3 bytes per pixel with no row padding, whatever B the case
      // codes.
      const uint8_t* p = chelsea->pixels() + size_t{i} * 3;
      for (int k = 0; k < 3; ++k) source.push_back(p[k]);
      if (B == 4) source.push_back(static_cast<uint8_t>((p[0] + p[2]) / 2));  // an alpha-like byte
    }
    StreamState state = GradientState(c.maxError, B);
    for (int p = 0; p < B; ++p) {
      const int ch = c.order[p];
      // position gives a channel's place in coding order, and channelAtPosition gives the reverse.
      // Both are set from the same order, so order {1, 0, 2, 3} puts channel 1 at position 0 and
      // channel 0 at position 1.
      state.channels[ch].position = static_cast<uint8_t>(p);
      state.channels[p].channelAtPosition = static_cast<uint8_t>(ch);
      // With decorrelation every position after the first gets mode 14; position 0 always keeps
      // mode 6.
      state.channels[ch].mode = (p > 0 && c.decorrelate) ? 14 : 6;
    }
    // The channel at position 2 always gets coefficients. In the four-byte cases channel 3, at
    // position 3 in both, gets all three.
    state.channels[c.order[2]].coef[0] = 64;
    state.channels[c.order[2]].coef[1] = 80;
    if (B == 4) {
      state.channels[3].coef[0] = 40;
      state.channels[3].coef[1] = -20;
      state.channels[3].coef[2] = 100;
    }
    ImageHeader header;
    ASSERT_TRUE(SetImageGeometry(header, static_cast<int>(w), static_cast<int>(h), 8 * B, true));

    Bytes pixels = source, again = source, decoded;
    // The encoder works on pixels in place and leaves the reconstruction there. It is held within
    // the bound of source, and decoding must reproduce it exactly.
    const Bytes coded = EncodeImage(state, header, pixels);
    // Encoding an untouched copy must give identical bytes.
    EXPECT_EQ(EncodeImage(state, header, again), coded);
    EXPECT_LE(MaxError(pixels, source), c.maxError);
    ASSERT_TRUE(DecodeImage(state, header, coded, decoded));
    EXPECT_EQ(decoded, pixels);
  }
}

TEST(GradientImage, TwoBytesPerPixelIsNotAnInterleavedImage) {
  const StreamState state = GradientState(0, 2);
  ImageHeader header;
  ASSERT_TRUE(SetImageGeometry(header, 8, 8, 16, true));
  Bytes coded = {0x97, 0, 0, 0, 5, 0, 0, 0x97}, out;
  // With a header of two bytes per pixel, the decoder must refuse this stream.
  EXPECT_FALSE(DecodeImage(state, header, coded, out));
}

}  // namespace
}  // namespace kwz
