/*
 * Checks the near-lossless tables for bounds e from 0 to 15. Residual codes map to signed
 * residuals and value codes map to byte values, with exact inverses and quantised forward maps. It
 * then checks that NearLosslessResidual and NearLosslessValue keep every reconstructed sample
 * within e of its source, including the wrap at the byte edge.
 */
#include "core/residual_tables.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/near_lossless_step.h"

namespace kwz {
namespace {

TEST(ResidualTablesTest, EveryBoundGivesPermutationsAndTheirInverses) {
  for (int e = 0; e <= 15; ++e) {
    SCOPED_TRACE(e);
    // The quantisation step: each quantised code stands for 2e + 1 neighbouring values, so e = 3
    // gives 7.
    const int s = 2 * e + 1;
    const ResidualTables rt(e);
    const ValueTables vt(e);
    bool seenResidual[256] = {};
    bool seenValue[256] = {};
    for (int c = 0; c < 256; ++c) {
      const int r = rt.residualOfCode[c];
      ASSERT_TRUE(r >= -128 && r <= 127);
      // Masking with 255 turns -128..127 into a byte index, so 256 distinct marks prove the
      // code-to-residual map is a permutation.
      seenResidual[r & 255] = true;
      EXPECT_EQ(rt.exactCodeOfResidual[r & 255], c);
      seenValue[vt.valueOfCode[c]] = true;
      EXPECT_EQ(vt.exactCodeOfValue[vt.valueOfCode[c]], c);
    }
    EXPECT_EQ(std::count(seenResidual, seenResidual + 256, true), 256);
    EXPECT_EQ(std::count(seenValue, seenValue + 256, true), 256);
    // The quantised codes reach what they are meant to.
    EXPECT_EQ(rt.residualOfCode[0], 0);
    // Even codes give positive multiples of s and odd codes negative ones. With e = 1, code 2
    // gives 3 and code 1 gives -3. With e = 0, the steps are plain zigzag.
    for (int q = 1; q * s < 128; ++q) {
      EXPECT_EQ(rt.residualOfCode[2 * q], e == 0 ? q : q * s);
      EXPECT_EQ(rt.residualOfCode[2 * q - 1], e == 0 ? -q : -q * s);
    }
    // Value codes count up from e in steps of s, capped at 255. With e = 1, code 84 gives 253 and
    // code 85 would give 256, so it is capped to 255.
    for (int q = 0; q <= 255 / s; ++q) EXPECT_EQ(vt.valueOfCode[q], std::min(e + q * s, 255));
    EXPECT_EQ(rt.codeOfResidual[128], 255);
  }
}

TEST(ResidualTablesTest, LosslessTablesAreZigzagAndIdentity) {
  const ResidualTables rt(0);
  const ValueTables vt(0);
  const int residuals[] = {0, -1, 1, -2, 2};
  for (int c = 0; c < 5; ++c) EXPECT_EQ(rt.residualOfCode[c], residuals[c]);
  EXPECT_EQ(rt.residualOfCode[254], 127);
  EXPECT_EQ(rt.residualOfCode[255], -128);
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(rt.codeOfResidual[b], Zigzag(b));
    EXPECT_EQ(rt.codeOfResidual[b], rt.exactCodeOfResidual[b]);
    EXPECT_EQ(vt.valueOfCode[b], b);
    EXPECT_EQ(vt.codeOfValue[b], b);
  }
}

TEST(ResidualTablesTest, BoundOneExamples) {
  const ValueTables vt(1);
  struct ValueCase {
    int value, code, rebuilt;
  };
  // Values 0, 1 and 2 share code 0 and are rebuilt as 1, each within 1 of its source.
  for (const ValueCase& c : {ValueCase{0, 0, 1}, {1, 0, 1}, {2, 0, 1}, {252, 84, 253},
                             {255, 85, 255}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(vt.codeOfValue[c.value], c.code);
    EXPECT_EQ(vt.valueOfCode[c.code], c.rebuilt);
  }
  const ResidualTables rt(1);
  struct ResidualCase {
    int residual, code, rebuilt;
  };
  // With e = 1, residual 127 takes code 84, which is even and so positive: 42 * 3 = 126.
  for (const ResidualCase& c : {ResidualCase{2, 2, 3}, {-1, 0, 0}, {127, 84, 126}}) {
    SCOPED_TRACE(c.residual);
    EXPECT_EQ(rt.codeOfResidual[c.residual & 255], c.code);
    EXPECT_EQ(rt.residualOfCode[c.code], c.rebuilt);
  }
}

// Whatever the shift between channel and plane (x - v), the decoder obtains
// the step's value from its code, and the channel lands within e of x.
TEST(NearLosslessStepTest, ReconstructionStaysWithinTheBound) {
  for (int e = 1; e <= 15; ++e) {
    SCOPED_TRACE(e);
    const ResidualTables rt(e);
    const ValueTables vt(e);
    for (int v = 0; v < 256; ++v) {
      for (int x = 0; x < 256; ++x) {
        const int shift = x - v;
        for (int p : {0, 3, 128, 250, 255}) {
          const CodedSample s = NearLosslessResidual(rt, p, v, x);
          // The sample's value is the prediction plus the decoded residual modulo 256, so a
          // decoder needs only p and the code.
          ASSERT_EQ(s.value, (p + rt.residualOfCode[s.code]) & 255);
          ASSERT_LE(AbsDiff(x, (s.value + shift) & 255), e) << v << " " << p;
        }
        const CodedSample s = NearLosslessValue(vt, v, x);
        ASSERT_EQ(s.value, vt.valueOfCode[s.code]);
        ASSERT_LE(AbsDiff(x, (s.value + shift) & 255), e) << v;
      }
    }
  }
}

TEST(NearLosslessStepTest, WrapAtTheByteEdgeSendsTheExactResidual) {
  // Source 254 predicted as 250 with e = 3: the quantised +7 would give 257.
  const ResidualTables rt(3);
  const CodedSample s = NearLosslessResidual(rt, 250, 254, 254);
  EXPECT_EQ(s.value, 254);
  // The residual 4 is sent through its exact code rather than the quantised one, and 250 + 4
  // restores 254 exactly.
  EXPECT_EQ(rt.residualOfCode[s.code], 4);
  EXPECT_NE(s.code, rt.codeOfResidual[4]);
}

}  // namespace
}  // namespace kwz
