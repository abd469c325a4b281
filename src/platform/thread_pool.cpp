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
    Shared(const std::function<void(size_t)>& t, size_t n) : task(t), count(n), errors(n) {}
    const std::function<void(size_t)>& task;
    const size_t count;
    std::vector<std::exception_ptr> errors;
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::condition_variable done;
    unsigned helpers = 0;  // pool threads still working on these tasks

    // Tasks are handed out in index order; whoever is free takes the next one.
    void Work() {
      for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
        try {
          task(i);
        } catch (...) {
          errors[i] = std::current_exception();
        }
      }
    }
  } shared(task, count);

  const size_t wanted =
      pool && atOnce > 1 ? std::min<size_t>({count - 1, pool->threads(), atOnce - 1}) : 0;
  for (size_t k = 0; k < wanted; ++k) {
    {
      std::lock_guard<std::mutex> lock(shared.mutex);
      ++shared.helpers;
    }
    bool started = false;
    try {
      started = pool->TryStart([s = &shared] {
        s->Work();
        // Signalled under the lock: the caller's state lives until it has
        // seen the count reach 0.
        std::lock_guard<std::mutex> lock(s->mutex);
        if (--s->helpers == 0) s->done.notify_one();
      });
    } catch (...) {
      // No helper then: this thread does the work.
    }
    if (!started) {
      std::lock_guard<std::mutex> lock(shared.mutex);
      --shared.helpers;
      break;
    }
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
