// Table selection of the fast encoder: the five thresholds that map a rank
// context's coverage value c (0..63) to one of the six rank tables, and the
// rank histograms of the six groups they form.
//
//   group 0: c >= T[0];  group j (1..5): T[j] <= c < T[j-1];  T[5] = 0
#pragma once

#include <cstdint>

#include "fastcoder/fast_statistics.h"
#include "fastcoder/table_thresholds.h"

namespace kwz {

inline constexpr int ThresholdCount = 5;
// Planes with fewer rank events keep the fixed thresholds 24, 14, 9, 7, 0.
inline constexpr uint64_t MinEventsForSearch = 28672;

struct RankGrouping {
  TableThresholds thresholds;           // starts as the fixed set
  uint8_t groupOf[CoverageValues] = {};  // c -> rank table 0..5
  uint32_t counts[RankTableCount][RankSymbols] = {};
};

// Fixed thresholds for small planes (unless estimating); otherwise an
// equal-population split of c = 1..63 refined by moving each boundary while
// the summed cost of its two groups falls (a single pass when estimating).
void ChooseThresholds(const FastStatistics& stats, bool estimateOnly, RankGrouping& out);

// Sets groupOf and counts from thresholds.
void GroupRanks(const FastStatistics& stats, RankGrouping& grouping);

}  // namespace kwz
