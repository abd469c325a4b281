// Threads a run may use beyond the ones already working, shared by every
// level of the work (files of a batch, trials of a search, channels of an
// image) so that nested parallel sections never start more threads than the
// user asked for. Results never depend on how many threads were granted.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>

namespace kwz {

class JobBudget {
 public:
  // extraThreads: threads that may run beside the caller's own (jobs - 1).
  explicit JobBudget(unsigned extraThreads) : free_(extraThreads) {}
  JobBudget(const JobBudget&) = delete;
  JobBudget& operator=(const JobBudget&) = delete;

  // Takes up to `wanted` threads and returns how many were granted (maybe 0).
  unsigned Acquire(unsigned wanted);
  void Release(unsigned count) { free_.fetch_add(count, std::memory_order_acq_rel); }

 private:
  std::atomic<unsigned> free_;
};

// Runs task(0) .. task(count - 1) on the calling thread and on as many extra
// threads as the budget grants (none when budget is null). Each task must
// touch only its own inputs and results. When tasks throw, every task still
// runs to its end and the exception of the lowest index is rethrown, the one
// a serial run would have met first.
void RunTasks(JobBudget* budget, size_t count, const std::function<void(size_t)>& task);

}  // namespace kwz
