/*
 * Checks the range coder's byte layout and round trips. Each test encodes into a BitWriter through
 * a Section, copies the finished bytes, then decodes them with a BitReader over those bytes using
 * the same sequence of calls. Exact bytes are pinned for an empty section and for a carry, and a
 * section must fit between ordinary bit fields. Random and extreme-frequency bit streams and
 * uniform values must round-trip, and damaged input must leave the reader bad instead of ending
 * the run. Decoding counts as complete only when the reader is not bad and has consumed every
 * byte.
 */
#include "rangecoder/range_coder.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <vector>

#include "rangecoder/value_models.h"

namespace kwz {
namespace {

// Holds one encode/decode pair. End runs FinishEncoding before FinishWrite so the coder's tail is
// in the writer before the byte count is taken. BeginDecode builds a fresh reader and returns
// whatever StartDecoding reports.
struct Section {
  BitWriter out;
  std::optional<BitReader> in;
  RangeCoder rc;
  std::vector<uint8_t> bytes;

  void Begin() {
    out.BeginWrite(1 << 20);
    rc.StartEncoding(out);
  }
  void End() {
    rc.FinishEncoding();
    const size_t n = out.FinishWrite();
    bytes.assign(out.data(), out.data() + n);
  }
  bool BeginDecode() {
    in.emplace(bytes);
    return rc.StartDecoding(*in);
  }
};

TEST(RangeCoder, EmptySectionIsMarkerTailCountPaddingMarker) {
  Section s;
  s.Begin();
  s.End();
  const std::vector<uint8_t> expected = {0x97, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x97};
  EXPECT_EQ(s.bytes, expected);
  ASSERT_TRUE(s.BeginDecode());
  s.rc.FinishDecoding();
  EXPECT_FALSE(s.in->bad());
  EXPECT_EQ(s.in->readPosition(), s.bytes.size());
}

// The nine bits before the section fill one byte and spill into a second, so the section's opening
// 0x97 is expected at index 2. The three bits written after it must start a new 32-bit word, which
// puts 5 at n - 4 with the closing 0x97 just before it.
TEST(RangeCoder, SectionAfterBitsStartsAtNextByteAndWordStreamResumesAligned) {
  Section s;
  s.out.BeginWrite(1 << 16);
  s.out.PutBits(0x1FF, 9);
  s.rc.StartEncoding(s.out);
  s.rc.EncodeBit(1, 1, 1);
  s.rc.FinishEncoding();
  s.out.PutBits(5, 3);
  const size_t n = s.out.FinishWrite();
  s.bytes.assign(s.out.data(), s.out.data() + n);
  ASSERT_GE(n, 8u);
  EXPECT_EQ(s.bytes[2], 0x97);
  EXPECT_EQ(n % 4, 0u);
  EXPECT_EQ(s.bytes[n - 4], 5);  // the next value lands in bit 0 of a new word
  EXPECT_EQ(s.bytes[n - 5], 0x97);

  s.in.emplace(s.bytes);
  EXPECT_EQ(s.in->GetBits(9), 0x1FFu);
  ASSERT_TRUE(s.rc.StartDecoding(*s.in));
  EXPECT_EQ(s.rc.DecodeBit(1, 1), 1);
  s.rc.FinishDecoding();
  EXPECT_EQ(s.in->GetBits(3), 5u);
  EXPECT_FALSE(s.in->bad());
  EXPECT_EQ(s.in->readPosition(), n);
}

TEST(RangeCoder, CarryTurnsPendingBytesToZeroAndRaisesCachedByte) {
  // The intervals are chosen so that the third byte (top 0xFF) is deferred
  // and the last symbol carries into it: without the carry the bytes would
  // read 97 00 00 FF.
  struct Op {
    uint32_t low, high, total;
  };
  const Op ops[] = {{0, 1, 0x100}, {3, 5, 0x400}, {0x7F, 0x81, 0x100}, {1, 2, 2}};
  Section s;
  s.Begin();
  for (const Op& op : ops) s.rc.EncodeRange(op.low, op.high, op.total);
  s.End();
  const std::vector<uint8_t> expected = {0x97, 0x00, 0x01, 0x00, 0x00, 0x00,
                                         0x00, 0x08, 0x00, 0x00, 0x00, 0x97};
  EXPECT_EQ(s.bytes, expected);
  ASSERT_TRUE(s.BeginDecode());
  for (const Op& op : ops) {
    const uint32_t t = s.rc.GetTarget(op.total);
    ASSERT_TRUE(t >= op.low && t < op.high) << t;
    s.rc.RemoveRange(op.low, op.high, op.total);
  }
  s.rc.FinishDecoding();
  EXPECT_FALSE(s.in->bad());
  EXPECT_EQ(s.in->readPosition(), s.bytes.size());
}

TEST(RangeCoder, LongRandomBitSequenceRoundTrips) {
  std::minstd_rand rng(7);
  Section s;
  s.Begin();
  std::vector<std::pair<uint32_t, uint32_t>> events;
  // Each event stores f0 and the bit together as f0 * 2 + bit. Because f0 is at most 4000 the
  // product fits, and decoding splits it again with fb / 2 and fb & 1.
  for (int i = 0; i < 200000; ++i) {
    const uint32_t f0 = 1 + static_cast<uint32_t>(rng() % 4000);
    const uint32_t f1 = 1 + static_cast<uint32_t>(rng() % 4000);
    // The bit is drawn with the same odds the coder is given, so 1 comes up with probability f1 /
    // (f0 + f1).
    const int bit = (rng() % (f0 + f1)) >= f0;
    events.push_back({f0 * 2 + bit, f1});
    s.rc.EncodeBit(f0, f1, bit);
  }
  s.End();
  ASSERT_TRUE(s.BeginDecode());
  for (const auto& [fb, f1] : events) {
    ASSERT_EQ(s.rc.DecodeBit(fb / 2, f1), static_cast<int>(fb & 1));
  }
  s.rc.FinishDecoding();
  EXPECT_FALSE(s.in->bad());
  EXPECT_EQ(s.in->readPosition(), s.bytes.size());
}

TEST(RangeCoder, BitsRoundTripForExtremeFrequencies) {
  // Pairs such as 1 against 65535 make one symbol almost certain. Coding the unlikely one 50 times
  // in a row checks that the narrowest intervals still decode.
  const uint32_t freqs[] = {1, 2, 3, 255, 4096, 65535};
  for (uint32_t f0 : freqs) {
    for (uint32_t f1 : freqs) {
      for (int bit = 0; bit < 2; ++bit) {
        Section s;
        s.Begin();
        for (int i = 0; i < 50; ++i) s.rc.EncodeBit(f0, f1, bit);
        s.End();
        ASSERT_TRUE(s.BeginDecode());
        for (int i = 0; i < 50; ++i) ASSERT_EQ(s.rc.DecodeBit(f0, f1), bit) << f0 << " " << f1;
        s.rc.FinishDecoding();
        EXPECT_FALSE(s.in->bad());
      }
    }
  }
}

TEST(RangeCoder, UniformValuesRoundTrip) {
  std::minstd_rand rng(3);
  Section s;
  s.Begin();
  std::vector<std::pair<uint32_t, uint32_t>> values;
  for (int i = 0; i < 20000; ++i) {
    // n runs from 1 to 8193, so whenever n = 1 the only value coded is 0.
    const uint32_t n = 1 + static_cast<uint32_t>(rng() % 8193);
    const uint32_t v = static_cast<uint32_t>(rng() % n);
    values.push_back({v, n});
    s.rc.EncodeUniform(v, n);
  }
  s.End();
  ASSERT_TRUE(s.BeginDecode());
  for (const auto& [v, n] : values) ASSERT_EQ(s.rc.DecodeUniform(n), v);
  s.rc.FinishDecoding();
  EXPECT_EQ(s.in->readPosition(), s.bytes.size());
}

// A section without its marker is bad data the decoder reports, not an
// error that ends the run.
TEST(RangeCoder, MissingStartMarkerMarksTheStreamBad) {
  Section s;
  // These are an empty section's bytes except for the first, which is 0x96 instead of 0x97, so
  // only the opening-marker check can reject them.
  s.bytes = {0x96, 0, 0, 0, 5, 0, 0, 0x97};
  EXPECT_FALSE(s.BeginDecode());
  EXPECT_TRUE(s.in->bad());
}

TEST(RangeCoder, CutShortSectionMarksTheStreamBad) {
  Section s;
  s.Begin();
  for (int i = 0; i < 1000; ++i) s.rc.EncodeBit(3, 5, i % 3 == 0);
  s.End();
  // Halving the bytes keeps the opening marker, so StartDecoding succeeds. The 1000 decodes then
  // run past the data, and only the reader's bad flag, checked after FinishDecoding, reports it;
  // the decoded bits are not compared.
  s.bytes.resize(s.bytes.size() / 2);
  ASSERT_TRUE(s.BeginDecode());
  for (int i = 0; i < 1000; ++i) s.rc.DecodeBit(3, 5);
  s.rc.FinishDecoding();
  EXPECT_TRUE(s.in->bad());
}

}  // namespace
}  // namespace kwz
