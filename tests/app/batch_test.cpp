// The batch of files as ordered futures on the run's pool: whatever thread
// prepares a job, jobs are committed in the order they were added, and what a
// preparation throws (an allocation failure on a pool thread included) is
// that job's error, met at its turn after the files before it.
#include "app/batch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "app/messages.h"
#include "platform/thread_pool.h"

namespace kwz {
namespace {

std::unique_ptr<FileJob> Job(const std::string& name) {
  DirEntry entry;
  entry.name = name;
  return std::make_unique<FileJob>(Settings{}, "", entry, false);
}

// A batch over jobs named by their index, whose preparation prints a line
// into the job's report and fails for the job named `failing` by calling the
// run's allocation-failure handler (as a failed allocation would). The
// commit of job 0 waits until the failing job has been prepared, so that it
// is prepared ahead, on a pool thread.
struct Fixture {
  std::mutex mutex;
  std::condition_variable cv;
  bool failingPrepared = false;
  std::thread::id failingThread;
  std::vector<std::string> committed;
  std::string failing;

  void Prepare(FileJob& job) {
    job.prepared = true;
    job.report.Print("prepared %s\n", job.path.c_str());
    if (job.path == failing) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        failingPrepared = true;
        failingThread = std::this_thread::get_id();
      }
      cv.notify_all();
      OutOfMemoryHandler();
    }
  }
  void Commit(FileJob& job) {
    if (job.path == "0") {
      std::unique_lock<std::mutex> lock(mutex);
      cv.wait_for(lock, std::chrono::seconds(20), [&] { return failingPrepared; });
    }
    if (!job.prepared) Prepare(job);  // its turn came first: prepared live
    job.report.GoLive();
    job.report.Print("committed %s\n", job.path.c_str());
    committed.push_back(job.path);
  }
};

TEST(BatchTest, WorkerFailureIsThatFilesErrorAtItsTurn) {
  // The walking thread may prepare the failing job itself while it waits;
  // runs go on until one has met the failure on a pool thread.
  bool onPool = false;
  for (int attempt = 0; attempt < 20 && !onPool; ++attempt) {
    ThreadPool pool(3);
    Fixture f;
    f.failing = "3";
    testing::internal::CaptureStdout();
    bool threw = false;
    {
      Batch batch(8, &pool, [&](FileJob& job) { f.Prepare(job); },
                  [&](FileJob& job) { f.Commit(job); });
      for (int i = 0; i < 6; ++i) batch.Add(Job(std::to_string(i)));
      try {
        batch.Drain();
      } catch (const std::bad_alloc&) {
        threw = true;
      }
    }
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(threw);
    ASSERT_EQ(f.committed, (std::vector<std::string>{"0", "1", "2"}));
    // Every file before the failing one in full, then the failing one's text.
    ASSERT_EQ(out,
              "prepared 0\ncommitted 0\nprepared 1\ncommitted 1\nprepared 2\ncommitted 2\n"
              "prepared 3\n");
    ASSERT_TRUE(f.failingPrepared);
    onPool = f.failingThread != std::this_thread::get_id();
  }
  EXPECT_TRUE(onPool);
}

// Without failures every job is committed once, in order, with one window
// or many, with a pool or none.
TEST(BatchTest, JobsAreCommittedInOrder) {
  for (unsigned threads : {0u, 3u}) {
    for (size_t window : {1u, 2u, 8u}) {
      ThreadPool pool(threads);
      std::mutex mutex;
      std::vector<std::string> committed;
      Batch batch(window, &pool, [](FileJob& job) { job.prepared = true; },
                  [&](FileJob& job) {
                    std::lock_guard<std::mutex> lock(mutex);
                    committed.push_back(job.path);
                  });
      std::vector<std::string> expected;
      for (int i = 0; i < 20; ++i) {
        expected.push_back(std::to_string(i));
        batch.Add(Job(expected.back()));
      }
      batch.Drain();
      EXPECT_EQ(committed, expected) << threads << " " << window;
    }
  }
}

}  // namespace
}  // namespace kwz
