#include "app/batch.h"

#include <exception>

#include "platform/deferred_failures.h"
#include "platform/thread_pool.h"

namespace kwz {

Batch::Batch(size_t window, ThreadPool* pool, Prepare prepare, Commit commit)
    : window_(window < 1 ? 1 : window),
      pool_(pool),
      prepare_(std::move(prepare)),
      commit_(std::move(commit)) {}

Batch::~Batch() {
  std::unique_lock<std::mutex> lock(mutex_);
  stopping_ = true;
  workersGone_.wait(lock, [&] { return workers_ == 0; });
}

void Batch::Add(std::unique_ptr<FileJob> job) {
  while (slots_.size() >= window_) CommitOldest();
  auto slot = std::make_unique<Slot>();
  slot->job = std::move(job);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    slots_.push_back(std::move(slot));
    ++waiting_;
  }
  StartWorkers();
}

void Batch::Drain() {
  while (!slots_.empty()) CommitOldest();
}

void Batch::StartWorkers() {
  // A job alone is left to the walking thread, which prepares it itself
  // (showing its progress) at its turn: so a single file keeps every thread
  // of the pool for the work inside its image.
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_ || slots_.size() < 2 || workers_ >= waiting_) return;
      ++workers_;
    }
    if (!pool_ || !pool_->TryStart([this] { WorkerLoop(); })) {
      std::lock_guard<std::mutex> lock(mutex_);
      --workers_;
      return;  // every thread is busy: the walking thread does the work
    }
  }
}

Batch::Slot* Batch::TakeWaiting() {
  if (stopping_) return nullptr;
  for (const std::unique_ptr<Slot>& slot : slots_) {
    if (slot->stage == Stage::Waiting) {
      slot->stage = Stage::Working;
      --waiting_;
      return slot.get();
    }
  }
  return nullptr;
}

void Batch::PrepareAhead(Slot& slot) {
  std::exception_ptr error;
  try {
    // A failure here, even of an allocation, is this job's error at its
    // turn: the files before it come out first.
    const DeferredFailures deferred;
    prepare_(*slot.job);
  } catch (...) {
    error = std::current_exception();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  slot.stage = Stage::Prepared;
  if (error) {
    slot.prepared.set_exception(error);
  } else {
    slot.prepared.set_value();
  }
}

void Batch::WorkerLoop() {
  for (;;) {
    Slot* slot = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slot = TakeWaiting();
      if (!slot) {
        // Nothing waits: the thread goes back to the pool, where the work
        // inside the images still being coded may use it.
        if (--workers_ == 0) workersGone_.notify_all();
        return;
      }
    }
    PrepareAhead(*slot);
  }
}

void Batch::CommitOldest() {
  Slot& oldest = *slots_.front();
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (oldest.stage == Stage::Waiting) {
      // Every job before it is committed: it runs here, printing as it goes.
      oldest.stage = Stage::Working;
      --waiting_;
      break;
    }
    if (oldest.stage == Stage::Prepared) {
      lock.unlock();
      try {
        oldest.result.get();
      } catch (...) {
        // What the preparation threw is the job's error: its text first.
        oldest.job->report.GoLive();
        throw;
      }
      break;
    }
    // While a worker prepares the oldest, this thread prepares a later one.
    if (Slot* other = TakeWaiting()) {
      lock.unlock();
      PrepareAhead(*other);
      continue;
    }
    lock.unlock();
    oldest.result.wait();
  }
  commit_(*oldest.job);
  std::lock_guard<std::mutex> lock(mutex_);
  slots_.pop_front();
}

}  // namespace kwz
