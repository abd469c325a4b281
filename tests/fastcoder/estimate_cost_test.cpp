#include "fastcoder/estimate_cost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace kwz {
namespace {

TEST(EstimateCostTest, WholeBitsTruncated) {
  struct Case {
    std::vector<uint32_t> counts;
    int32_t bits;
  };
  const Case cases[] = {
      {{0, 0, 0}, 0},
      {{0, 17, 0}, 0},  // a single used symbol costs nothing
      {{1, 2}, 2},      // 2.75
      {{1, 3}, 3},      // 3.245...
      {{4, 0, 4}, 7},   // 7.999... in double precision
      {{1, 1}, 2},
      {{1, 1, 1, 1, 1, 1, 1, 1}, 23},  // 23.999... as well
      {{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, INT32_MAX},  // saturates
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EstimateCost(c.counts.data(), static_cast<int>(c.counts.size())), c.bits)
        << c.counts.size() << " counts";
  }
  const uint32_t one = 5;
  EXPECT_EQ(EstimateCost(&one, 0), 0);
  EXPECT_EQ(EstimateCost(nullptr, -1), 0);
}

// Small counts take c ln c from a table: the result must be the very value
// the stated double-precision sum gives, for counts on both sides of the
// table's end.
TEST(EstimateCostTest, SameAsTheSumComputedInPlace) {
  std::mt19937 rng(4);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<uint32_t> counts(257);
    const uint32_t range = trial % 3 == 0 ? 20000 : trial % 3 == 1 ? 4100 : 64;
    for (uint32_t& c : counts) c = rng() % 3 == 0 ? 0 : static_cast<uint32_t>(rng() % range);
    counts[trial % 257] = 4095 + static_cast<uint32_t>(trial % 3);
    uint64_t total = 0;
    double sum = 0.0;
    for (const uint32_t c : counts) {
      if (c == 0) continue;
      total += c;
      const double dc = static_cast<double>(c);
      sum += dc * std::log(dc);
    }
    const double nt = static_cast<double>(total);
    const int32_t expected = static_cast<int32_t>((nt * std::log(nt) - sum) * 1.4426950408889634);
    ASSERT_EQ(EstimateCost(counts.data(), 257), expected) << trial;
  }
}

}  // namespace
}  // namespace kwz
