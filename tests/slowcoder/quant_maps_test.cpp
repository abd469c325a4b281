// The near-lossless residual maps of the sample models are the filters'
// code tables: this builds the three maps (quantising, value, exact) from
// their own construction and checks the tables against them for every bound.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "core/near_lossless_step.h"
#include "core/residual_tables.h"

namespace kwz {
namespace {

struct Maps {
  uint8_t fwd[256];
  uint8_t perm[256];
  uint8_t inv[256];
};

// Unsigned values (filter kind 0).
Maps ValueMaps(int e) {
  const int step = 2 * e + 1;
  Maps m;
  for (int x = 0; x < 256; ++x) {
    m.fwd[x] = static_cast<uint8_t>(x / step);
    m.perm[x] = static_cast<uint8_t>(x);
  }
  const int bins = (255 + step - e) / step;
  for (int k = 0; k < bins; ++k) std::swap(m.perm[k], m.perm[e + k * step]);
  if (bins * step < 256) std::swap(m.perm[bins], m.perm[255]);
  for (int i = 0; i < 256; ++i) m.inv[m.perm[i]] = static_cast<uint8_t>(i);
  return m;
}

// Signed residuals as bytes (kinds 1 and 2).
Maps ResidualMaps(int e) {
  const int step = 2 * e + 1;
  Maps m;
  for (int b = 0; b < 256; ++b) {
    const int r = b < 128 ? b : b - 256;
    const int mag = r < 0 ? -r : r;
    if (r == -128) {
      m.fwd[b] = 255;
    } else if (mag <= e) {
      m.fwd[b] = 0;
    } else {
      const int q = (mag - e + step - 1) / step;  // rounded up
      m.fwd[b] = static_cast<uint8_t>(r > 0 ? 2 * q : 2 * q - 1);
    }
  }
  // Zigzag order 0, -1, +1, -2, +2, ..., -127, +127, -128.
  m.perm[0] = 0;
  for (int j = 1; j < 128; ++j) {
    m.perm[2 * j - 1] = static_cast<uint8_t>(-j);
    m.perm[2 * j] = static_cast<uint8_t>(j);
  }
  m.perm[255] = 128;
  if (e > 0 && step < 128) {
    for (int j = 1; j * step < 128; ++j) {
      std::swap(m.perm[2 * j - 1], m.perm[2 * j * step - 1]);
      std::swap(m.perm[2 * j], m.perm[2 * j * step]);
    }
  }
  for (int i = 0; i < 256; ++i) m.inv[m.perm[i]] = static_cast<uint8_t>(i);
  return m;
}

TEST(QuantMaps, FilterTablesAreTheModelsMapsForEveryBound) {
  for (int e = 0; e <= 15; ++e) {
    const Maps values = ValueMaps(e);
    const ValueTables vt(e);
    const Maps residuals = ResidualMaps(e);
    const ResidualTables rt(e);
    for (int i = 0; i < 256; ++i) {
      ASSERT_EQ(vt.codeOfValue[i], values.fwd[i]) << "e " << e << " value " << i;
      ASSERT_EQ(vt.valueOfCode[i], values.perm[i]) << "e " << e << " code " << i;
      ASSERT_EQ(vt.exactCodeOfValue[i], values.inv[i]) << "e " << e << " value " << i;
      ASSERT_EQ(rt.codeOfResidual[i], residuals.fwd[i]) << "e " << e << " residual " << i;
      ASSERT_EQ(rt.residualOfCode[i] & 255, residuals.perm[i]) << "e " << e << " code " << i;
      ASSERT_EQ(rt.exactCodeOfResidual[i], residuals.inv[i]) << "e " << e << " residual " << i;
    }
  }
}

TEST(QuantMaps, LosslessMapsAreIdentityAndZigzag) {
  const ValueTables vt(0);
  const ResidualTables rt(0);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(vt.codeOfValue[i], i);
    EXPECT_EQ(vt.valueOfCode[i], i);
    EXPECT_EQ(rt.codeOfResidual[i], Zigzag(i));
    EXPECT_EQ(rt.exactCodeOfResidual[i], Zigzag(i));
  }
}

TEST(QuantMaps, BoundOneHas86ValueBinsTheLastOneAlone) {
  const ValueTables vt(1);
  for (int q = 0; q < 85; ++q) EXPECT_EQ(vt.valueOfCode[q], 1 + 3 * q) << q;
  EXPECT_EQ(vt.codeOfValue[255], 85);
  EXPECT_EQ(vt.valueOfCode[85], 255);
  EXPECT_EQ(vt.codeOfValue[254], 84);
  // Residual codes: 2q and 2q - 1 stand for +3q and -3q.
  const ResidualTables rt(1);
  EXPECT_EQ(rt.codeOfResidual[2], 2);
  EXPECT_EQ(rt.residualOfCode[2], 3);
  EXPECT_EQ(rt.codeOfResidual[255], 0);  // -1
  EXPECT_EQ(rt.codeOfResidual[127], 84);
  EXPECT_EQ(rt.residualOfCode[84], 126);
}

TEST(QuantMaps, QuantisedResidualThatWouldWrapIsSentExactly) {
  // Source 254 predicted at 250 with e = 3: +4 quantises to +7, 257 wraps to
  // 1, so the exact code is sent and the sample reconstructs without error.
  const ResidualTables rt(3);
  const CodedSample s = NearLosslessResidual(rt, 250, 254, 254);
  EXPECT_EQ(s.value, 254);
  EXPECT_EQ(rt.residualOfCode[s.code], 4);
  // Within range the step applies: 200 predicted at 196 rebuilds as 203.
  EXPECT_EQ(NearLosslessResidual(rt, 196, 200, 200).value, 203);
}

}  // namespace
}  // namespace kwz
