/*
 * Tests the BMP run-length coder on its own. EncodeBmpRleRow appends one row's codes and an
 * end-of-line pair, EndBmpRle appends the end-of-bitmap pair, and DecodeBmpRle fills a record,
 * returning an empty string on success and otherwise a reason. Encoder cases pin the exact bytes
 * for runs, literals, length limits and odd 4-bit widths. Decoder cases cover row order, absolute
 * mode, deltas, overrun into and past row padding, and truncated data. A round trip checks that
 * the decoder restores every row the encoder wrote, at 4 and 8 bits.
 */
#include "image/bmp_rle.h"

#include <gtest/gtest.h>

#include <cstring>

#include "image/bmp_test_support.h"

namespace kwz {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Repeat(size_t n, uint8_t v) { return Bytes(n, v); }

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Bytes 1, 2, ..., n without two equal neighbours.
Bytes Distinct(size_t n) {
  Bytes out(n);
  // Values cycle through 1 to 250, so neighbours always differ and no byte is zero.
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i % 250 + 1);
  return out;
}

// Each case is one row encoded at 4 or 8 bits, checked against its exact code bytes.
struct EncodeCase {
  const char* name;
  int bits;
  Bytes row;
  Bytes expected;       // without the end-of-line pair
  uint32_t pixels = 0;  // 0: as many as the bytes hold
};

TEST(BmpRleEncode, RunsLiteralsAndLimits) {
  const Bytes distinct255 = Distinct(255);
  const Bytes distinct127 = Distinct(127);
  // After a zero byte, counts 0, 1 and 2 mean end-of-line, end-of-bitmap and delta, so absolute
  // mode needs at least three pixels and shorter literals become runs. Absolute data is padded to
  // an even byte count. A 4-bit count is in pixels, so 127 bytes is 254 pixels. For example, 257
  // equal bytes become a run of 255 and a run of 2.
  const EncodeCase cases[] = {
      {"run of three", 8, {5, 5, 5}, {3, 5}},
      {"single byte is a run", 8, {7}, {1, 7}},
      {"pair at literal start is a run", 8, {9, 9, 1}, {2, 9, 1, 1}},
      {"two-byte literal as two runs", 8, {1, 2}, {1, 1, 1, 2}},
      {"odd absolute literal padded", 8, {1, 2, 3}, {0, 3, 1, 2, 3, 0}},
      {"pair inside a literal joins it", 8, {1, 2, 2, 3}, {0, 4, 1, 2, 2, 3}},
      {"run of three ends a literal", 8, {1, 2, 2, 2}, {1, 1, 3, 2}},
      {"run longer than 255", 8, Repeat(257, 4), {255, 4, 2, 4}},
      {"run of 256 leaves one byte", 8, Repeat(256, 4), {255, 4, 1, 4}},
      {"literal split at 255", 8, Concat({distinct255, {42}}),
       Concat({{0, 255}, distinct255, {0}, {1, 42}})},
      {"4 bits: one byte is a two-pixel run", 4, {0x12}, {2, 0x12}},
      {"4 bits: two-byte literal is absolute", 4, {0x12, 0x34}, {0, 4, 0x12, 0x34}},
      {"4 bits: odd literal padded", 4, {0x12, 0x34, 0x56}, {0, 6, 0x12, 0x34, 0x56, 0}},
      // An odd width codes its pixels only, not the spare nibble.
      {"4 bits: odd width ends on a one-pixel run", 4, {0x11, 0x11, 0x10}, {4, 0x11, 1, 0x10}, 5},
      {"4 bits: odd width in a run", 4, {0x77, 0x77, 0x77}, {5, 0x77}, 5},
      {"4 bits: odd width in a literal", 4, {0x12, 0x34, 0x50}, {0, 5, 0x12, 0x34, 0x50, 0}, 5},
      {"4 bits: one pixel", 4, {0x90}, {1, 0x90}, 1},
      {"4 bits: three pixels", 4, {0x12, 0x30}, {0, 3, 0x12, 0x30}, 3},
      {"4 bits: run limit 127 bytes", 4, Repeat(128, 0x77), {254, 0x77, 2, 0x77}},
      {"4 bits: literal limit 127 bytes", 4, Concat({distinct127, {0xAB}}),
       Concat({{0, 254}, distinct127, {0}, {2, 0xAB}})},
  };
  for (const EncodeCase& c : cases) {
    Bytes out;
    const uint32_t bytes = static_cast<uint32_t>(c.row.size());
    // Unless a case gives a pixel count, a 4-bit row holds two pixels per byte.
    const uint32_t pixels = c.pixels ? c.pixels : c.bits == 4 ? 2 * bytes : bytes;
    EncodeBmpRleRow(c.row.data(), pixels, c.bits, out);
    // Every encoded row ends with the end-of-line pair 0, 0.
    EXPECT_EQ(out, Concat({c.expected, {0, 0}})) << c.name;
  }
  Bytes end;
  EndBmpRle(end);
  EXPECT_EQ(end, (Bytes{0, 1}));
}

// Each case pairs a geometry and raw RLE data with the expected outcome, and the pixels when it
// succeeds.
struct DecodeCase {
  const char* name;
  int width;
  int height;
  int bits;
  bool topDown;
  Bytes data;
  bool ok;
  Bytes pixels;  // record rows top to bottom, when ok
};

TEST(BmpRleDecode, PlacesPixelsOrRefusesDataLeavingTheImage) {
  // Tracing the first case: the bottom row gets 7, 7, 8, end-of-line moves up, the top row gets
  // three 9s, and 0, 1 ends the data. Listed top first, that is 9, 9, 9, 7, 7, 8. In the delta
  // case, 0, 2, 1, 2 moves from x 1 to x 2 and two rows up, so the 6 lands on the top row.
  const DecodeCase cases[] = {
      {"runs and end of line, bottom row first",
       3,
       2,
       8,
       false,
       {2, 7, 1, 8, 0, 0, 3, 9, 0, 1},
       true,
       {9, 9, 9, 7, 7, 8}},
      {"top-down: first data row is the top row",
       3,
       2,
       8,
       true,
       {2, 7, 1, 8, 0, 0, 3, 9, 0, 1},
       true,
       {7, 7, 8, 9, 9, 9}},
      {"absolute mode skips its pad byte",
       3,
       1,
       8,
       false,
       {0, 3, 4, 5, 6, 0, 0, 1},
       true,
       {4, 5, 6}},
      {"delta leaves zeros",
       3,
       3,
       8,
       false,
       {1, 5, 0, 2, 1, 2, 1, 6, 0, 1},
       true,
       {0, 0, 6, 0, 0, 0, 5, 0, 0}},
      {"delta to the row end is allowed", 2, 1, 8, false, {0, 2, 2, 0, 0, 1}, true, {0, 0}},
      {"end of line on the top row finishes", 1, 1, 8, false, {1, 3, 0, 0, 9, 9}, true, {3}},
      {"4 bits: run alternates nibbles", 3, 1, 4, false, {3, 0x12, 0, 1}, true, {0x12, 0x10}},
      {"4 bits: absolute nibbles", 3, 1, 4, false, {0, 3, 0x45, 0x60, 0, 1}, true, {0x45, 0x60}},
      {"4 bits: odd delta then run",
       4,
       1,
       4,
       false,
       {0, 2, 1, 0, 3, 0xAB, 0, 1},
       true,
       {0x0A, 0xBA}},
      {"4 bits: spare nibble of odd width", 3, 1, 4, false, {4, 0x12, 0, 1}, true, {0x12, 0x12}},
      // A row may code its padding up to 4 bytes (ImageMagick does); those
      // pixels are dropped, and pixels past them refused.
      {"run into the row padding", 3, 1, 8, false, {4, 1, 0, 1}, true, {1, 1, 1}},
      {"absolute into the row padding", 2, 1, 8, false, {0, 4, 1, 2, 3, 4, 0, 1}, true, {1, 2}},
      {"4 bits: run into the row padding", 3, 1, 4, false, {8, 0x12, 0, 1}, true, {0x12, 0x12}},
      {"run past the row padding", 3, 1, 8, false, {5, 1, 0, 1}, false, {}},
      {"second run past the row padding", 3, 1, 8, false, {2, 1, 3, 1, 0, 1}, false, {}},
      {"absolute past the row padding", 2, 1, 8, false, {0, 5, 1, 2, 3, 4, 5, 0, 0, 1}, false, {}},
      {"4 bits: run past the row padding", 3, 1, 4, false, {9, 0x11, 0, 1}, false, {}},
      {"4 bits: absolute past the row padding",
       2,
       1,
       4,
       false,
       {0, 9, 0x11, 0x11, 0x11, 0x11, 0x10, 0, 0, 1},
       false,
       {}},
      {"delta right past the row padding", 2, 2, 8, false, {0, 2, 5, 0, 0, 1}, false, {}},
      {"delta up past the top row", 2, 2, 8, false, {0, 2, 0, 2, 0, 1}, false, {}},
      {"data ends without end of bitmap", 2, 2, 8, false, {2, 1, 0, 0}, false, {}},
      {"data ends inside a pair", 2, 1, 8, false, {2}, false, {}},
      {"data ends inside a delta", 2, 2, 8, false, {0, 2, 1}, false, {}},
      {"data ends before the absolute pad byte", 3, 1, 8, false, {0, 3, 1, 2, 3}, false, {}},
  };
  for (const DecodeCase& c : cases) {
    // The arguments ask for no palette and packed rows. The buffer is zeroed because pixels that
    // deltas skip or the data never reaches stay as they were.
    auto image = AllocImage(c.width, c.height, c.bits, false, true);
    ASSERT_NE(image, nullptr);
    std::memset(image->pixels(), 0, image->dataSize());
    const std::string reason = DecodeBmpRle(c.data.data(), c.data.size(), c.topDown, *image);
    const bool ok = reason.empty();
    EXPECT_EQ(ok, c.ok) << c.name;
    // A refusal says whether the data ended or went outside the image.
    const bool ended = std::string(c.name).rfind("data ends", 0) == 0;
    if (!ok) {
      EXPECT_EQ(reason, ended ? "ends inside the image data"
                              : "run-length data place pixels outside the image")
          << c.name;
    }
    if (ok && c.ok) {
      EXPECT_EQ(Bytes(image->pixels(), image->pixels() + image->dataSize()), c.pixels) << c.name;
    }
  }
}

// Every row the encoder writes decodes to itself, for both depths.
TEST(BmpRleDecode, ReadsWhatTheEncoderWrites) {
  for (int bits : {4, 8}) {
    for (int width : {1, 2, 5, 300, 600}) {
      auto image = test::MakeTestImage(width, 6, bits, test::Colours::Plain, true, 7);
      Bytes data;
      // This counts y down from height - 1 to 0, so the bottom row is encoded first, matching a
      // decode with topDown false.
      for (uint32_t y = image->height(); y-- > 0;) {
        // The encoder takes a pixel count, which at 4 bits is the width, while at 8 bits it equals
        // the row's byte count. Widths 300 and 600 exceed the 255 limits and force runs and
        // literals to split.
        EncodeBmpRleRow(image->row(y), bits == 4 ? image->width() : image->rowBytes(), bits, data);
      }
      EndBmpRle(data);
      auto decoded = AllocImage(width, 6, bits, false, true);
      std::memset(decoded->pixels(), 0, decoded->dataSize());
      ASSERT_EQ(DecodeBmpRle(data.data(), data.size(), false, *decoded), "")
          << bits << " " << width;
      EXPECT_EQ(0, std::memcmp(decoded->pixels(), image->pixels(), image->dataSize()))
          << bits << " bits, width " << width;
    }
  }
}

}  // namespace
}  // namespace kwz
