// The files of a run worked on side by side. The walking thread adds jobs in
// argument order; worker threads (taken from the run's JobBudget, given back
// when no job waits) prepare them; the walking thread commits them in the
// order they were added. At most `window` jobs are added and not yet
// committed, so that memory stays bounded.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/file_job.h"

namespace kwz {

class JobBudget;

class Batch {
 public:
  using Prepare = std::function<void(FileJob&)>;
  using Commit = std::function<void(FileJob&)>;

  // window: jobs in flight at most (the jobs of the run, at least 1).
  Batch(size_t window, JobBudget* budget, Prepare prepare, Commit commit);
  // Jobs not committed are dropped: their preparation has no side effects.
  // Waits for the workers, which start no further job.
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // Adds a job, first committing the oldest ones while the window is full.
  void Add(std::unique_ptr<FileJob> job);
  // Commits every job added.
  void Drain();

 private:
  enum class Stage { Waiting, Working, Ready };
  struct Slot {
    std::unique_ptr<FileJob> job;
    Stage stage = Stage::Waiting;
  };

  void CommitOldest();
  // A waiting job to prepare, marked as taken; null when none waits.
  Slot* TakeWaiting();
  void WorkerLoop();
  void StartWorkers();
  // Joins the workers that ran out of jobs.
  void JoinFinished();

  const size_t window_;
  JobBudget* budget_;
  Prepare prepare_;
  Commit commit_;

  std::mutex mutex_;
  std::condition_variable ready_;
  // Slots are only added and removed by the walking thread, under the lock;
  // a slot's job belongs to whoever marked it Working until it is Ready.
  std::deque<std::unique_ptr<Slot>> slots_;
  size_t waiting_ = 0;  // slots in stage Waiting
  size_t workers_ = 0;  // worker threads running
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> finished_;  // workers that left their loop
};

}  // namespace kwz
