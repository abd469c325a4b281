/*
 * Tests that RunTasks, given a JobBudget of extra threads or a null budget, runs each index
 * exactly once and returns the whole budget afterwards. It also checks that the failure of the
 * lowest failing index is rethrown only after every index has run.
 */
#include "platform/job_budget.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace kwz {
namespace {

TEST(JobBudgetTest, EveryTaskRunsOnceAndTheBudgetComesBack) {
  for (unsigned extra : {0u, 1u, 7u}) {
    JobBudget budget(extra);
    std::vector<int> runs(100, 0);
    RunTasks(&budget, runs.size(), [&](size_t i) { runs[i] += 1; });
    EXPECT_EQ(runs, std::vector<int>(100, 1));
    // Asking for far more than exists must be granted exactly extra, so every unit taken during
    // the run was given back.
    EXPECT_EQ(budget.Acquire(1000), extra);
  }
  std::vector<int> runs(3, 0);
  RunTasks(nullptr, runs.size(), [&](size_t i) { runs[i] = static_cast<int>(i) + 1; });
  EXPECT_EQ(runs, (std::vector<int>{1, 2, 3}));
}

// The error a serial run would meet first comes out, after every task ran.
TEST(JobBudgetTest, LowestFailingTaskIsRethrown) {
  JobBudget budget(3);
  std::vector<int> runs(8, 0);
  try {
    RunTasks(&budget, runs.size(), [&](size_t i) {
      runs[i] = 1;
      if (i == 2 || i == 5) throw std::runtime_error(std::to_string(i));
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "2");
  }
  EXPECT_EQ(runs, std::vector<int>(8, 1));
  EXPECT_EQ(budget.Acquire(10), 3u);
}

}  // namespace
}  // namespace kwz
