// The run's threads beside the caller's own, shared by every level of the
// work (files of a batch, trials of a search, channels of an image). A thread
// is started when work first finds none free, at most `threads` of them, and
// kept until the pool ends. Work only goes to a thread that is free at that
// moment; what finds none runs on the thread that asked. So nested parallel
// sections never run more threads than the user asked for, and nobody waits
// for a thread that is not there. Results never depend on how many threads
// were granted.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kwz {

class ThreadPool {
 public:
  // threads: the threads that may run beside the caller's own (jobs - 1).
  explicit ThreadPool(unsigned threads);
  // Ends the threads; the work handed out must be finished (its callers
  // wait for it).
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  unsigned threads() const { return limit_; }

  // Hands work to a free thread and returns true; returns false, dropping
  // the work, when every thread is busy. The work runs in a DeferredFailures
  // scope and must catch its own exceptions: RunTasks and the batch of files
  // hand them to the thread that waits for the work.
  bool TryStart(std::function<void()> work);

 private:
  struct Worker {
    std::condition_variable wake;
    std::function<void()> work;  // set while the worker has work in hand
    std::thread thread;
  };
  void Loop(Worker* worker);

  const unsigned limit_;
  std::mutex mutex_;
  bool stopping_ = false;
  bool startFailed_ = false;  // the system refused a thread: no more tries
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<Worker*> free_;  // room for every worker, so that a finishing worker never allocates
};

// Runs task(0) .. task(count - 1) on the calling thread and on as many pool
// threads as are free (none when pool is null), at the start or when a task
// is taken later. Each task must touch only its
// own inputs and results; tasks may call RunTasks again. When tasks throw,
// every task still runs to its end and the exception of the lowest index is
// rethrown, the one a serial run would have met first. At most atOnce tasks
// run at the same time (their memory may be what limits them).
void RunTasks(ThreadPool* pool, size_t count, const std::function<void(size_t)>& task,
              size_t atOnce = SIZE_MAX);

}  // namespace kwz
