#include "platform/job_budget.h"

#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace kwz {

unsigned JobBudget::Acquire(unsigned wanted) {
  unsigned have = free_.load(std::memory_order_acquire);
  for (;;) {
    const unsigned take = have < wanted ? have : wanted;
    if (take == 0) return 0;
    if (free_.compare_exchange_weak(have, have - take, std::memory_order_acq_rel)) return take;
  }
}

void RunTasks(JobBudget* budget, size_t count, const std::function<void(size_t)>& task) {
  if (count == 0) return;
  const unsigned wanted = count - 1 < 256 ? static_cast<unsigned>(count - 1) : 256;
  const unsigned extra = budget ? budget->Acquire(wanted) : 0;
  std::vector<std::exception_ptr> errors(count);
  std::atomic<size_t> next{0};
  // Tasks are handed out in index order; whoever is free takes the next one.
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
      try {
        task(i);
      } catch (...) {
        errors[i] = std::current_exception();
      }
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(extra);
  for (unsigned t = 0; t < extra; ++t) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the started ones and this one do the work
    }
  }
  work();
  for (std::thread& t : threads) t.join();
  if (extra) budget->Release(extra);
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

}  // namespace kwz
