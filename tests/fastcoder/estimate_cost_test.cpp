#include "fastcoder/estimate_cost.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kwz
