// The files of a run worked on side by side, as futures committed in order.
// The walking thread adds jobs in argument order; threads of the run's pool,
// when free, prepare them (and go back to the pool when no job waits); the
// walking thread commits them in the order they were added. At most `window`
// jobs are added and not yet committed, so that memory stays bounded.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include "app/file_job.h"

namespace kwz {

class ThreadPool;

class Batch {
 public:
  using Prepare = std::function<void(FileJob&)>;
  using Commit = std::function<void(FileJob&)>;

  // window: jobs in flight at most (the jobs of the run, at least 1).
  Batch(size_t window, ThreadPool* pool, Prepare prepare, Commit commit);
  // Jobs not committed are dropped: their preparation has no side effects.
  // Waits for the jobs being prepared; no further one starts.
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // Adds a job, first committing the oldest ones while the window is full.
  void Add(std::unique_ptr<FileJob> job);
  // Commits every job added.
  void Drain();

 private:
  enum class Stage { Waiting, Working, Prepared };
  struct Slot {
    std::unique_ptr<FileJob> job;
    Stage stage = Stage::Waiting;
    // Set when the preparation ends; carries what it threw, which is the
    // job's error at its turn.
    std::promise<void> prepared;
    std::future<void> result = prepared.get_future();
  };

  void CommitOldest();
  // A waiting job to prepare, marked as taken; null when none waits.
  Slot* TakeWaiting();
  // Prepares a job ahead of its turn, on any thread.
  void PrepareAhead(Slot& slot);
  void WorkerLoop();
  void StartWorkers();

  const size_t window_;
  ThreadPool* pool_;
  Prepare prepare_;
  Commit commit_;

  std::mutex mutex_;
  std::condition_variable workersGone_;
  // Slots are only added and removed by the walking thread, under the lock;
  // a slot's job belongs to whoever marked it Working until it is Prepared.
  std::deque<std::unique_ptr<Slot>> slots_;
  size_t waiting_ = 0;  // slots in stage Waiting
  size_t workers_ = 0;  // pool threads preparing jobs
  bool stopping_ = false;
};

}  // namespace kwz
