#include "fastcoder/threshold_search.h"

#include <cstring>

#include "fastcoder/estimate_cost.h"

namespace kwz {
namespace {

// A trial this many bits worse than the best seen ends the search in that
// direction; smaller bumps are walked through.
constexpr int64_t SearchSlack = 4096;

// Group histograms kept in step with the thresholds while boundaries move.
class GroupSearch {
 public:
  GroupSearch(const FastStatistics& stats, RankGrouping& g) : stats_(stats), g_(g) {}

  int64_t PairCost(int j) const {
    return int64_t{EstimateCost(g_.counts[j], RankSymbols)} +
           EstimateCost(g_.counts[j + 1], RankSymbols);
  }

  // Moves coverage value c from group `from` to group `to`.
  void Move(int c, int from, int to) {
    if (stats_.rankTotal(c) == 0) return;
    const uint32_t* h = stats_.rankCounts(c);
    for (int r = 0; r < RankSymbols; ++r) {
      g_.counts[from][r] -= h[r];
      g_.counts[to][r] += h[r];
    }
  }

  // Raising T[j] by one hands c = T[j] from group j to group j + 1;
  // lowering it takes c = T[j] - 1 from group j + 1 into group j.
  void Raise(int j) { Move(g_.thresholds.T[j]++, j, j + 1); }
  void Lower(int j) { Move(--g_.thresholds.T[j], j + 1, j); }

  // Moves boundary j one value at a time in both directions and keeps the
  // position of least cost. Returns true when it moved.
  bool Refine(int j) {
    const int upper = j == 0 ? CoverageValues : g_.thresholds.T[j - 1];  // T[j] < upper
    const int lower = g_.thresholds.T[j + 1];  // T[j] > lower (T[5] = 0)
    const int start = g_.thresholds.T[j];
    int64_t best = PairCost(j);
    int bestT = start;
    // Walks one way while the boundary stays inside its range, then returns
    // to the best position found so far.
    auto walk = [&](bool up) {
      while (up ? g_.thresholds.T[j] + 1 < upper : g_.thresholds.T[j] - 1 > lower) {
        up ? Raise(j) : Lower(j);
        const int64_t cost = PairCost(j);
        if (cost < best) {
          best = cost;
          bestT = g_.thresholds.T[j];
        } else if (cost > best + SearchSlack) {
          break;
        }
      }
      while (g_.thresholds.T[j] > bestT) Lower(j);
      while (g_.thresholds.T[j] < bestT) Raise(j);
    };
    walk(true);
    walk(false);
    return bestT != start;
  }

 private:
  const FastStatistics& stats_;
  RankGrouping& g_;
};

// Equal-population split of c = 63 down to 1 into six groups, with distinct
// boundaries T[0] > ... > T[4] >= 1.
void EqualSplit(const FastStatistics& stats, RankGrouping& g) {
  const uint64_t events = stats.RankEvents();
  const uint64_t share = (events + 3) / RankTableCount;
  uint64_t acc = 0;
  int j = 0;
  for (int c = CoverageValues - 1; c >= 1 && j < ThresholdCount; --c) {
    acc += stats.rankTotal(c);
    // Boundary j must leave one value for each boundary below it.
    const bool lastChance = c == ThresholdCount - j;
    if (acc >= share * uint64_t(j + 1) || lastChance) g.thresholds.T[j++] = static_cast<uint8_t>(c);
  }
  g.thresholds.T[ThresholdCount] = 0;
}

}  // namespace

void GroupRanks(const FastStatistics& stats, RankGrouping& g) {
  g.thresholds.T[ThresholdCount] = 0;
  for (int c = 0; c < CoverageValues; ++c) g.groupOf[c] = static_cast<uint8_t>(g.thresholds.TableFor(c));
  std::memset(g.counts, 0, sizeof g.counts);
  for (int c = 0; c < CoverageValues; ++c) {
    if (stats.rankTotal(c) == 0) continue;
    const uint32_t* h = stats.rankCounts(c);
    uint32_t* group = g.counts[g.groupOf[c]];
    for (int r = 0; r < RankSymbols; ++r) group[r] += h[r];
  }
}

void ChooseThresholds(const FastStatistics& stats, bool estimateOnly, RankGrouping& g) {
  if (!estimateOnly && stats.RankEvents() < MinEventsForSearch) {
    g.thresholds = TableThresholds{};
    GroupRanks(stats, g);
    return;
  }
  EqualSplit(stats, g);
  GroupRanks(stats, g);
  GroupSearch search(stats, g);
  bool moved = true;
  while (moved) {
    moved = false;
    for (int j = 0; j < ThresholdCount; ++j) moved |= search.Refine(j);
    if (estimateOnly) break;
  }
  // The boundaries only moved between neighbours, so groupOf is refreshed.
  GroupRanks(stats, g);
}

}  // namespace kwz
