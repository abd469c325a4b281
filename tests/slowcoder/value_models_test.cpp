/*
 * Checks the adaptive value models that code through the range coder. Small-value, parity and
 * bucket values must decode to what was encoded when all three are interleaved in one section.
 * Bucket frequencies, tree nodes and the increment must change by the exact amounts the tests work
 * out. The bucket table is set up by the section helper for the filter kind, while the other
 * models are reset by the tests themselves before each side.
 */
#include "rangecoder/value_models.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <vector>

namespace kwz {
namespace {

// One range-coded section with the bucket table, for filter kind 1 or 2.
struct ModelSection {
  explicit ModelSection(int filterKind) : kind(filterKind) {}
  void Begin() {
    out.BeginWrite(1 << 22);
    rc.StartEncoding(out);
    rc.PrepareBuckets(kind);
  }
  void End() {
    rc.FinishEncoding();
    bytes.assign(out.data(), out.data() + out.FinishWrite());
  }
  // PrepareBuckets comes after StartDecoding here, just as it follows StartEncoding in Begin, so
  // the decoder's bucket table starts out as the encoder's did.
  void BeginDecode() {
    in.emplace(bytes);
    ASSERT_TRUE(rc.StartDecoding(*in));
    rc.PrepareBuckets(kind);
  }
  void EndDecode() {
    rc.FinishDecoding();
    EXPECT_FALSE(in->bad());
    EXPECT_EQ(in->readPosition(), bytes.size());
  }
  int kind;
  BitWriter out;
  std::optional<BitReader> in;
  RangeCoder rc;
  std::vector<uint8_t> bytes;
};

// Values skewed toward 0 as residuals are, with a long tail.
std::vector<int> SkewedValues(size_t n, int max, unsigned seed) {
  std::minstd_rand rng(seed);
  // A geometric draw with p = 0.15 puts most values near 0, and clamping caps the long tail at
  // max.
  std::geometric_distribution<int> geo(0.15);
  std::vector<int> v(n);
  for (int& x : v) x = std::min(geo(rng), max);
  return v;
}

TEST(ValueModels, SmallParityAndBucketValuesRoundTripForEachKind) {
  for (int kind : {1, 2}) {
    const std::vector<int> values = SkewedValues(60000, 260, 11u + static_cast<unsigned>(kind));
    ModelSection s(kind);
    SmallValueModel small[4];
    ParityModel parity[2];
    // start() must run before both encoding and decoding. The models adapt as they code, so the
    // decoder needs the same starting weights the encoder had.
    auto start = [&] {
      for (auto& m : small) InitSmallValueModel(m);
      for (auto& m : parity) m = {{32, 10, 6, 6}};
    };
    const int entries[2][2] = {{500, 501}, {700, 900}};
    start();
    s.Begin();
    for (size_t i = 0; i < values.size(); ++i) {
      const int v = values[i];
      // i % 3 picks the model. Small values use model i % 4 with context offset 0, 8, 16 or 24,
      // and parity values alternate between the two entry pairs. Bucket values are masked to
      // 0..127 and spread over bucket models 0..1023.
      switch (i % 3) {
        case 0: EncodeSmallValue(s.rc, small[i % 4], static_cast<int>(i % 4) * 8, v); break;
        case 1: EncodeParityValue(s.rc, parity[i % 2], entries[i % 2], v); break;
        default: EncodeBucketValue(s.rc, s.rc.buckets().models[i % 1024], v & 127);
      }
    }
    s.End();
    start();
    s.BeginDecode();
    for (size_t i = 0; i < values.size(); ++i) {
      const int v = values[i];
      switch (i % 3) {
        case 0:
          ASSERT_EQ(DecodeSmallValue(s.rc, small[i % 4], static_cast<int>(i % 4) * 8), v) << i;
          break;
        case 1: ASSERT_EQ(DecodeParityValue(s.rc, parity[i % 2], entries[i % 2]), v) << i; break;
        default: ASSERT_EQ(DecodeBucketValue(s.rc, s.rc.buckets().models[i % 1024]), v & 127);
      }
    }
    s.EndDecode();
  }
}

TEST(ValueModels, SmallValueModelKeepsItsRescaleFlag) {
  ModelSection s(1);
  SmallValueModel m;
  InitSmallValueModel(m);
  s.Begin();
  for (int i = 0; i < 300; ++i) EncodeSmallValue(s.rc, m, 0, i % 3);
  // After 300 codes the top bit of w[0] is set, and its low 15 bits equal the sum of w[1] to w[7].
  EXPECT_NE(m.w[0] & 0x8000, 0);
  uint32_t sum = 0;
  for (int i = 1; i < 8; ++i) sum += m.w[i];
  EXPECT_EQ(m.w[0] & 0x7FFFu, sum);
  s.End();
}

TEST(ValueModels, BucketZeroAndOneCodeNoRefinementBits) {
  ModelSection s(1);
  s.Begin();
  BucketModel& b = s.rc.buckets().models[0];
  const BucketModel before = b;
  EncodeBucketValue(s.rc, b, 0);
  EncodeBucketValue(s.rc, b, 1);
  EXPECT_EQ(std::memcmp(before.node, b.node, sizeof b.node), 0);
  // Kind 1 starts the increment at 24 * 16 = 384, so buckets 0 and 1 each gain 384 over their
  // starting 205 and 124, and the tree nodes stay as they were.
  EXPECT_EQ(b.freq[0], 205 + 384);
  EXPECT_EQ(b.freq[1], 124 + 384);
  s.End();
}

TEST(ValueModels, BucketIncrementDecaysTowardItsUnit) {
  for (int kind : {1, 2}) {
    const uint32_t k = kind == 2 ? 8 : 16;
    ModelSection s(kind);
    s.Begin();
    BucketModel& b = s.rc.buckets().models[3];
    EXPECT_EQ(b.increment, 24 * k);
    std::vector<uint32_t> seen = {b.increment};
    // For kind 2 the increment goes 192, 176, ..., 48, 32 in steps of 16 while above 4k = 32, then
    // 28, 24, ..., 8 in steps of 4. The extra 2000 codes afterwards show that it stays at k.
    for (int i = 0; i < 200000 && b.increment > k; ++i) {
      EncodeBucketValue(s.rc, b, i % 2);
      if (b.increment != seen.back()) seen.push_back(b.increment);
    }
    for (int i = 0; i < 2000; ++i) EncodeBucketValue(s.rc, b, 0);
    EXPECT_EQ(b.increment, k);
    for (size_t i = 1; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i - 1] - seen[i], seen[i - 1] > 4 * k ? 16u : 4u) << kind << " " << i;
    }
    s.End();
  }
}

TEST(ValueModels, TrainingMatchesCodingOfTheSameValueApartFromTheScale) {
  // Training adds 4 + a share of the increment to the value's bucket and
  // moves the tree nodes the same way as coding would, without output.
  ModelSection s(2);
  s.Begin();
  BucketModelTable& table = s.rc.buckets();
  BucketModel& b = table.models[9];
  TrainBucketValue(table, b, 5);  // bucket 3, offset 1: nodes 1 (bit 0) and 2 (bit 1)
  // Kind 2's increment is 192, so the share is (192 >> 5) * 15 = 90 and freq[3] goes from 83 to
  // 177.
  EXPECT_EQ(b.freq[3], 83 + 4 + (192 >> 5) * 15);
  // Each tree node on the value's path gains (6 * 8) >> 3 = 6, taking node 1's count for bit 0
  // from 60 to 66 and node 2's count for bit 1 from 36 to 42.
  EXPECT_EQ(b.node[1][0], 60 + ((6 * 8) >> 3));
  EXPECT_EQ(b.node[1 + 1][1], 36 + ((6 * 8) >> 3));
  s.End();
}

}  // namespace
}  // namespace kwz
