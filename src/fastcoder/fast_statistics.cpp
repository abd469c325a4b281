#include "fastcoder/fast_statistics.h"

#include <cstring>

namespace kwz {
namespace {

// Weight of the priors per table: a symbol of default length L starts with
// 2^(K - L) counts.
constexpr int PriorShift[FirstRankTable] = {5, 3, 4, 3, 5, 10, 9, 9, 10, 10, 7, 7};

uint32_t Prior(int table, int s) {
  const int length = DefaultLengths(table)[s];
  return uint32_t{1} << (PriorShift[table] - length);
}

}  // namespace

// Every rank counted adds to its row's total, so a row whose total is 0 is
// all zeros already: only the rows a parse used are cleared (a small plane
// uses a few of the 64, and the whole table is 66 KB).
FastStatistics::FastStatistics() {
  std::memset(rankCounts_, 0, sizeof rankCounts_);
  std::memset(rankTotals_, 0, sizeof rankTotals_);
  Reset();
}

void FastStatistics::Reset() {
  std::memset(counts_, 0, sizeof counts_);
  for (int c = 0; c < CoverageValues; ++c) {
    if (rankTotals_[c] != 0) std::memset(rankCounts_[c], 0, sizeof rankCounts_[c]);
    rankTotals_[c] = 0;
  }
  for (int t = 0; t < FirstRankTable; ++t) {
    totals_[t] = 0;
    for (int s = 0; s < AlphabetSize(t); ++s) {
      counts_[t][s] = Prior(t, s);
      totals_[t] += counts_[t][s];
    }
  }
}

uint64_t FastStatistics::RankEvents() const {
  uint64_t events = 0;
  for (uint32_t total : rankTotals_) events += total;
  return events;
}

void FastStatistics::ParseCounts(int table, uint32_t* out) const {
  for (int s = 0; s < AlphabetSize(table); ++s) out[s] = counts_[table][s] - Prior(table, s);
}

}  // namespace kwz
