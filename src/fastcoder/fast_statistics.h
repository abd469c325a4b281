// Running symbol statistics of the fast encoder's parse, and the cost
// estimate that decides whether an escape (copy or zero run) beats coding
// the same bytes as ranks.
//
//   tables 0..11   count per symbol, seeded with priors 2^(K_t - L_t[s])
//                  (L_t = default code length), so early decisions follow
//                  the default codes
//   ranks          per coverage value c (0..63) a histogram of ranks
//                  0..256 (0 = escape)
//
// Costs are single-precision bits: cost(t, s) = log2(total_t / count_t[s]).
#pragma once

#include <cmath>
#include <cstdint>

#include "fastcoder/code_table.h"

namespace kwz {

inline constexpr int CoverageValues = 64;  // coverage 0..63
inline constexpr int RankSymbols = 257;

class FastStatistics {
 public:
  FastStatistics();
  // Back to the priors, with no rank counted.
  void Reset();

  void Count(int table, int s) {
    ++counts_[table][s];
    ++totals_[table];
  }
  void CountRank(int c, int rank) {
    ++rankCounts_[c][rank];
    ++rankTotals_[c];
  }

  // log2(total / count) of a symbol of tables 0..11; 0 for a zero count.
  float Cost(int table, int s) const {
    const uint32_t n = counts_[table][s];
    if (n == 0) return 0.0f;
    return std::log2(static_cast<float>(totals_[table]) / static_cast<float>(n));
  }

  // Bits a rank (or escape) of a context with coverage c is estimated to
  // cost, in the form the escape decisions use: log2(H / n) when that is
  // above 1, else 1; negative when the rank has never been seen (any escape
  // then pays).
  float RankBits(int c, int rank) const {
    const uint32_t n = rankCounts_[c][rank];
    if (n == 0) return -1.0f;
    const uint32_t h = rankTotals_[c];
    if (h > 2 * n) return std::log2(static_cast<float>(h) / static_cast<float>(n));
    return 1.0f;
  }

  const uint32_t* rankCounts(int c) const { return rankCounts_[c]; }
  uint32_t rankTotal(int c) const { return rankTotals_[c]; }
  // Rank events over all coverage values.
  uint64_t RankEvents() const;

  // The counts of table t as the parse produced them, priors removed.
  void ParseCounts(int table, uint32_t* out) const;

 private:
  uint32_t counts_[FirstRankTable][128];
  uint32_t totals_[FirstRankTable];
  uint32_t rankCounts_[CoverageValues][RankSymbols];
  uint32_t rankTotals_[CoverageValues];
};

}  // namespace kwz
