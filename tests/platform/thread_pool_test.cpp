#include "platform/thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/deferred_failures.h"

namespace kwz {
namespace {

// The threads that ran tasks, and the most that ran at once.
struct Census {
  std::mutex mutex;
  std::condition_variable joined;
  std::set<std::thread::id> threads;
  std::atomic<int> running{0};
  std::atomic<int> most{0};

  void Task() {
    const int now = ++running;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      threads.insert(std::this_thread::get_id());
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    --running;
  }
};

TEST(ThreadPoolTest, EveryTaskRunsOnceOnThreadsStartedOnce) {
  for (unsigned extra : {0u, 1u, 7u}) {
    ThreadPool pool(extra);
    Census census;
    for (int round = 0; round < 20; ++round) {
      std::vector<int> runs(16, 0);
      RunTasks(&pool, runs.size(), [&](size_t i) {
        runs[i] += 1;
        if (round % 5 == 0) census.Task();
        std::unique_lock<std::mutex> lock(census.mutex);
        census.threads.insert(std::this_thread::get_id());
        // In the first round a task waits (a while at most) for a second
        // thread to take part, so a loaded machine, where the caller could
        // otherwise finish every task before a pool thread wakes, still
        // shows the pool's threads at work.
        if (round == 0 && extra > 0) {
          census.joined.notify_all();
          census.joined.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return census.threads.size() > 1; });
        }
      });
      ASSERT_EQ(runs, std::vector<int>(16, 1)) << extra;
    }
    // The caller and the pool's own threads, whatever the number of rounds.
    EXPECT_LE(census.threads.size(), extra + 1);
    if (extra == 0) {
      EXPECT_EQ(census.threads.size(), 1u);
    } else {
      EXPECT_GT(census.threads.size(), 1u);
    }
  }
  std::vector<int> runs(3, 0);
  RunTasks(nullptr, runs.size(), [&](size_t i) { runs[i] = static_cast<int>(i) + 1; });
  EXPECT_EQ(runs, (std::vector<int>{1, 2, 3}));
}

// Tasks that run tasks of their own (a batch of files, each searching with
// parallel trials) share the one budget: never more threads at once than the
// caller's plus the pool's, and every level still gets help.
TEST(ThreadPoolTest, NestedTasksStayWithinTheBudget) {
  for (unsigned extra : {1u, 3u}) {
    ThreadPool pool(extra);
    Census census;
    std::atomic<int> inner{0};
    RunTasks(&pool, 6, [&](size_t) {
      RunTasks(&pool, 8, [&](size_t) {
        RunTasks(&pool, 2, [&](size_t) {
          census.Task();
          ++inner;
        });
      });
    });
    EXPECT_EQ(inner.load(), 6 * 8 * 2);
    EXPECT_LE(census.most.load(), static_cast<int>(extra) + 1);
    EXPECT_LE(census.threads.size(), extra + 1);
    EXPECT_GE(census.most.load(), 2);
  }
}

// The error a serial run would meet first comes out, after every task ran,
// also when it was thrown on a pool thread and at a nested level.
TEST(ThreadPoolTest, LowestFailingTaskIsRethrown) {
  ThreadPool pool(3);
  for (int nested = 0; nested <= 1; ++nested) {
    std::vector<int> runs(8, 0);
    try {
      RunTasks(&pool, runs.size(), [&](size_t i) {
        runs[i] = 1;
        auto fail = [&] {
          if (i == 2) throw std::bad_alloc();
          if (i == 1 || i == 5) throw std::runtime_error(std::to_string(i));
        };
        if (nested) {
          RunTasks(&pool, 3, [&](size_t k) {
            if (k == 2) fail();
          });
        } else {
          fail();
        }
      });
      FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "1");
    }
    EXPECT_EQ(runs, std::vector<int>(8, 1));
  }
}

// Work on a pool thread is done ahead of the thread that waits for it, so
// its failures must travel there instead of ending the run.
TEST(ThreadPoolTest, PoolThreadsDeferFailures) {
  ThreadPool pool(2);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> wrong{0};
  std::atomic<int> onPool{0};
  for (int round = 0; round < 10; ++round) {
    RunTasks(&pool, 4, [&](size_t) {
      const bool here = std::this_thread::get_id() == caller;
      if (DeferredFailures::Active() == here) ++wrong;
      if (!here) ++onPool;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
  }
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(onPool.load(), 0);
  EXPECT_FALSE(DeferredFailures::Active());
  {
    const DeferredFailures scope;
    EXPECT_TRUE(DeferredFailures::Active());
  }
  EXPECT_FALSE(DeferredFailures::Active());
}

// Work goes only to a free thread; with every thread busy it is refused, and
// the caller does it.
TEST(ThreadPoolTest, BusyPoolRefusesWork) {
  ThreadPool pool(1);
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  bool finished = false;
  ASSERT_TRUE(pool.TryStart([&] {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return release; });
    finished = true;
    cv.notify_all();
  }));
  EXPECT_FALSE(pool.TryStart([] {}));
  std::vector<int> runs(4, 0);
  RunTasks(&pool, runs.size(), [&](size_t i) { runs[i] += 1; });
  EXPECT_EQ(runs, std::vector<int>(4, 1));
  std::unique_lock<std::mutex> lock(mutex);
  release = true;
  cv.notify_all();
  cv.wait(lock, [&] { return finished; });
}

// A thread that comes free while tasks run (its other work done) joins them
// when a task is next taken; a limit of tasks at once is kept.
TEST(ThreadPoolTest, ThreadFreedLaterJoinsAndLimitHolds) {
  ThreadPool pool(1);
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  ASSERT_TRUE(pool.TryStart([&] {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return release; });
  }));
  Census census;
  std::atomic<bool> joined{false};
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<int> runs(2000, 0);
  RunTasks(&pool, runs.size(), [&](size_t i) {
    runs[i] += 1;
    if (i == 0) {
      std::lock_guard<std::mutex> lock(mutex);
      release = true;
      cv.notify_all();
    }
    if (std::this_thread::get_id() != caller) joined = true;
    // Until the freed thread has joined, the caller's tasks take a while.
    if (!joined) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  EXPECT_EQ(runs, std::vector<int>(2000, 1));
  EXPECT_TRUE(joined);

  ThreadPool wide(7);
  RunTasks(&wide, 24, [&](size_t) { census.Task(); }, 2);
  EXPECT_LE(census.most.load(), 2);
  EXPECT_GE(census.threads.size(), 1u);
}

}  // namespace
}  // namespace kwz
