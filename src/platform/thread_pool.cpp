#include "platform/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>

#include "platform/deferred_failures.h"

namespace kwz {

ThreadPool::ThreadPool(unsigned threads) : limit_(threads) {
  workers_.reserve(threads);
  free_.reserve(threads);
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (const std::unique_ptr<Worker>& w : workers_) w->wake.notify_one();
  }
  for (const std::unique_ptr<Worker>& w : workers_) w->thread.join();
}

bool ThreadPool::TryStart(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return false;
  if (!free_.empty()) {
    Worker* const w = free_.back();
    free_.pop_back();
    w->work = std::move(work);
    w->wake.notify_one();
    return true;
  }
  if (workers_.size() >= limit_ || startFailed_) return false;
  auto w = std::make_unique<Worker>();
  w->work = std::move(work);
  try {
    // The new thread waits for this lock before it looks at its work.
    w->thread = std::thread(&ThreadPool::Loop, this, w.get());
  } catch (const std::system_error&) {
    startFailed_ = true;  // no more threads to be had: the callers do the work
    return false;
  }
  workers_.push_back(std::move(w));
  return true;
}

void ThreadPool::Loop(Worker* w) {
  const DeferredFailures deferred;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    w->wake.wait(lock, [&] { return w->work || stopping_; });
    if (!w->work) return;
    std::function<void()> work = std::move(w->work);
    w->work = nullptr;
    lock.unlock();
    try {
      work();
    } catch (...) {
      // The work hands its errors on itself; this only keeps a stray one
      // from ending the process.
    }
    work = nullptr;  // what it holds goes before the thread is free again
    lock.lock();
    free_.push_back(w);
  }
}

void RunTasks(ThreadPool* pool, size_t count, const std::function<void(size_t)>& task,
              size_t atOnce) {
  if (count == 0) return;
  struct Shared {
    Shared(const std::function<void(size_t)>& t, size_t n, ThreadPool* p, size_t most)
        : task(t), count(n), errors(n), pool(p), maxHelpers(most) {}
    const std::function<void(size_t)>& task;
    const size_t count;
    std::vector<std::exception_ptr> errors;
    ThreadPool* const pool;
    const size_t maxHelpers;  // pool threads working on these tasks at most
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::condition_variable done;
    size_t helpers = 0;  // pool threads still working on these tasks

    // Starts one more pool thread on the tasks, when one is free and the
    // limit allows; false when none was started.
    bool Recruit() {
      if (maxHelpers == 0) return false;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (helpers >= maxHelpers) return false;
        ++helpers;
      }
      bool started = false;
      try {
        started = pool->TryStart([this] {
          Work();
          // Signalled under the lock: the caller's state lives until it has
          // seen the count reach 0.
          std::lock_guard<std::mutex> lock(mutex);
          if (--helpers == 0) done.notify_one();
        });
      } catch (...) {
        // No helper then: the threads already at work do it.
      }
      if (!started) {
        std::lock_guard<std::mutex> lock(mutex);
        --helpers;
      }
      return started;
    }

    // Tasks are handed out in index order; whoever is free takes the next
    // one. A pool thread freed since the tasks began (by other work of the
    // run) is asked in whenever a task is taken with more behind it.
    void Work() {
      for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
        if (i + 1 < count) Recruit();
        try {
          task(i);
        } catch (...) {
          errors[i] = std::current_exception();
        }
      }
    }
  } shared(task, count, pool,
           pool && atOnce > 1 ? std::min<size_t>({count - 1, pool->threads(), atOnce - 1}) : 0);

  // The pool threads free now; others may join as they come free.
  for (size_t k = 0; k < shared.maxHelpers; ++k) {
    if (!shared.Recruit()) break;
  }
  shared.Work();
  {
    std::unique_lock<std::mutex> lock(shared.mutex);
    shared.done.wait(lock, [&] { return shared.helpers == 0; });
  }
  for (const std::exception_ptr& e : shared.errors) {
    if (e) std::rethrow_exception(e);
  }
}

}  // namespace kwz
