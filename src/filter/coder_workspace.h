// Working memory of both coders, owned by whoever codes several planes in a
// row (the filter search's trials, the channels of one image). Each coder's
// part is made on first use.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "fastcoder/fast_workspace.h"
#include "slowcoder/slow_workspace.h"

namespace kwz {

class CoderWorkspace {
 public:
  FastEncodeWorkspace& fast() {
    if (!fast_) fast_ = std::make_unique<FastEncodeWorkspace>();
    return *fast_;
  }
  SlowWorkspace& slow() {
    if (!slow_) slow_ = std::make_unique<SlowWorkspace>();
    return *slow_;
  }

 private:
  std::unique_ptr<FastEncodeWorkspace> fast_;
  std::unique_ptr<SlowWorkspace> slow_;
};

// Planes or crops of fewer samples are coded on the calling thread alone:
// starting threads and setting up a coder's tables for each would cost more
// than the coding they share out (the slow coder's tables above all).
inline constexpr size_t MinSamplesForThreads = size_t{1} << 14;

// Working sets for tasks that run at the same time (RunTasks): a task takes
// one for its duration and gives it back, so there are never more of them
// than tasks running at once, and each is reused by the tasks that follow.
// What a task computes must not depend on which one it got.
template <typename T>
class WorkPool {
 public:
  class Lease {
   public:
    Lease(WorkPool& pool, std::unique_ptr<T> item) : pool_(pool), item_(std::move(item)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { pool_.Return(std::move(item_)); }
    T& operator*() const { return *item_; }
    T* operator->() const { return item_.get(); }

   private:
    WorkPool& pool_;
    std::unique_ptr<T> item_;
  };

  explicit WorkPool(std::function<std::unique_ptr<T>()> make = [] { return std::make_unique<T>(); })
      : make_(std::move(make)) {}

  // Frees the working sets beyond n not taken now.
  void KeepAtMost(size_t n) {
    std::vector<std::unique_ptr<T>> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      while (free_.size() > n) {
        dropped.push_back(std::move(free_.back()));
        free_.pop_back();
      }
    }
  }

  // Calls f on each working set not taken now.
  template <typename F>
  void ForEachFree(F f) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::unique_ptr<T>& item : free_) f(*item);
  }

  Lease Take() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!free_.empty()) {
        std::unique_ptr<T> item = std::move(free_.back());
        free_.pop_back();
        return Lease(*this, std::move(item));
      }
    }
    return Lease(*this, make_());
  }

 private:
  void Return(std::unique_ptr<T> item) {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(std::move(item));
  }

  std::function<std::unique_ptr<T>()> make_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<T>> free_;
};

}  // namespace kwz
