/*
 * Checks SpreadCorrectionPortable, and SpreadCorrectionRows where SpreadRowsAvailable allows it,
 * against Reference. Reference spreads one target over a table of CorrectionEntry values entry by
 * entry. All three tables start alike, take the same random updates, and are compared every 2000
 * updates for each dead-zone width T.
 */
#include "slowcoder/models/correction_spread.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace kwz {
namespace {

using Table = std::vector<CorrectionEntry>;

// The generalisation written out entry by entry in the order of its
// description, as the kernels are held to it.
int32_t Correction(const CorrectionEntry& e) { return (e.sum + (1 << (e.shift - 1))) >> e.shift; }
// Sign with a dead zone: 1 above T, -1 below -T, 0 within it; with T = 5, z = 6 gives 1 and z = -5
// gives 0.
int32_t SignT(int32_t z, int32_t T) { return (z > T) - (z < -T); }

enum Kind { Half, Quarter, Eighth, PlainQuarter, PlainEighth };

void Move(CorrectionEntry& f, uint32_t z, int32_t T, Kind kind) {
  // The error is taken in unsigned arithmetic, so any 32-bit target wraps instead of overflowing.
  // With sum 100 and shift 5 the correction is (100 + 16) >> 5 = 3, so z = 100 gives ef = 97.
  const uint32_t ef = z - static_cast<uint32_t>(Correction(f));
  const uint32_t push = static_cast<uint32_t>(32 * SignT(static_cast<int32_t>(ef), T));
  int32_t step = 0;
  switch (kind) {
    // With T = 5 that ef gets push 32 and a half step of (97 + 1 + 32) >> 1 = 65; the two plain
    // kinds round without any push.
    case Half: step = static_cast<int32_t>(ef + 1 + push) >> 1; break;
    case Quarter: step = static_cast<int32_t>(ef + 2 + push) >> 2; break;
    case Eighth: step = static_cast<int32_t>(ef + 4 + push) >> 3; break;
    case PlainQuarter: step = static_cast<int32_t>(ef + 2) >> 2; break;
    case PlainEighth: step = static_cast<int32_t>(ef + 4) >> 3; break;
  }
  // The int16 cast lets sums near either end wrap, and the kernels are held to the same wrapped
  // result.
  f.sum = static_cast<int16_t>(f.sum + step);
}

int LevelUp(int j) {
  const int up[4] = {1, 2, 3, 2};
  // Maps the two-bit field at bits 2..3 through 0→1, 1→2, 2→3, 3→2 and keeps every other bit; 0x13
  // has field 0 and becomes 0x17.
  return (j & ~0xC) | up[(j >> 2) & 3] << 2;
}

void Reference(Table& t, int I, uint32_t tk, int32_t T) {
  const int act = I & 3;
  const uint32_t neg = 0u - tk;
  // act is the position within a group of four, so I + 1 is touched only below 3 and I - 1 only
  // above 0, never leaving the group.
  if (act < 3) Move(t[I + 1], tk, T, Half);
  if (act > 0) Move(t[I - 1], tk, T, Quarter);
  // M flips every bit from 4 to 14 of I, and its entries move toward the negated target.
  const int M = I ^ 0x7FF0;
  Move(t[M], neg, T, Quarter);
  if (act < 3) Move(t[M + 1], neg, T, PlainQuarter);
  if (act > 0) Move(t[M - 1], neg, T, PlainEighth);
  // Eleven single bits, 0x4000 down to 0x10. Each flipped entry, its LevelUp entry and its group
  // neighbours move toward tk. The entry with every other of those bits flipped moves toward the
  // negation.
  for (int B = 0x4000; B >= 0x10; B >>= 1) {
    const int F = I ^ B;
    Move(t[F], tk, T, Quarter);
    Move(t[LevelUp(F)], tk, T, Eighth);
    if (act < 3) Move(t[F + 1], tk, T, PlainQuarter);
    if (act > 0) Move(t[F - 1], tk, T, Eighth);
    Move(t[I ^ (0x7FF0 ^ B)], neg, T, Eighth);
  }
}

bool Same(const Table& a, const Table& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    // Every field is compared, and b is assumed at least as long as a.
    if (a[i].shift != b[i].shift || a[i].count != b[i].count || a[i].sum != b[i].sum) return false;
  }
  return true;
}

// Long runs of updates on tables of mixed shifts (5..8, as training leaves
// them) and sums that reach both ends of int16, so that wrapping sums, both
// dead-zone pushes and every activity and level occur; targets from small
// errors to any 32-bit value.
TEST(CorrectionSpread, KernelsMatchTheEntryByEntryUpdate) {
  std::mt19937 rng(2024);
  Table start(CorrectionEntries);
  for (CorrectionEntry& e : start) {
    e.shift = static_cast<uint8_t>(5 + rng() % 4);
    e.count = static_cast<uint8_t>(rng() % 200);
    // About a quarter of the sums land within 64 of an int16 end, and the rest fall in
    // -2000..2000.
    e.sum = static_cast<int16_t>(rng() % 4 == 0 ? (rng() % 2 ? 32767 - rng() % 64 : -32768 + rng() % 64)
                                                 : static_cast<int>(rng() % 4001) - 2000);
  }
  const bool rows = SpreadRowsAvailable();
  for (int32_t T : {1, 5, 61}) {
    Table want = start, portable = start, wide = start;
    for (int n = 0; n < 20000; ++n) {
      const int I = static_cast<int>(rng() % CorrectionEntries);
      uint32_t tk = static_cast<uint32_t>(rng());
      // Seven of every eight targets are small errors in -4096..4096 held as uint32, and every
      // eighth keeps a full random 32-bit value.
      if (n % 8 != 0) tk = static_cast<uint32_t>(static_cast<int32_t>(rng() % 8193) - 4096);
      Reference(want, I, tk, T);
      SpreadCorrectionPortable(portable.data(), I, tk, T);
      if (rows) SpreadCorrectionRows(wide.data(), I, tk, T);
      if (n % 2000 == 1999) {
        ASSERT_TRUE(Same(want, portable)) << "portable kernel, T " << T << ", update " << n;
        if (rows) {
          ASSERT_TRUE(Same(want, wide)) << "row kernel, T " << T << ", update " << n;
        }
      }
    }
  }
  // The skip is reported only after the portable kernel has passed every check.
  if (!rows) GTEST_SKIP() << "no AVX2 here: only the portable kernel was checked";
}

}  // namespace
}  // namespace kwz
