#include "app/batch.h"

#include <system_error>

#include "platform/job_budget.h"

namespace kwz {

Batch::Batch(size_t window, JobBudget* budget, Prepare prepare, Commit commit)
    : window_(window < 1 ? 1 : window),
      budget_(budget),
      prepare_(std::move(prepare)),
      commit_(std::move(commit)) {}

Batch::~Batch() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  for (std::thread& t : threads_) t.join();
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

void Batch::JoinFinished() {
  std::vector<std::thread::id> done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done.swap(finished_);
  }
  for (const std::thread::id id : done) {
    for (size_t i = 0; i < threads_.size(); ++i) {
      if (threads_[i].get_id() == id) {
        threads_[i].join();
        threads_.erase(threads_.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
  }
}

void Batch::StartWorkers() {
  JoinFinished();
  // A job alone is left to the walking thread, which prepares it itself
  // (showing its progress) at its turn: so a single file keeps every thread
  // of the budget for the work inside its image.
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_ || slots_.size() < 2 || workers_ >= waiting_) return;
    }
    if (!budget_ || budget_->Acquire(1) == 0) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++workers_;
    }
    try {
      threads_.emplace_back(&Batch::WorkerLoop, this);
    } catch (const std::system_error&) {
      std::lock_guard<std::mutex> lock(mutex_);
      --workers_;
      budget_->Release(1);
      return;  // no more threads to be had: the walking thread does the work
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

void Batch::WorkerLoop() {
  for (;;) {
    Slot* slot = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slot = TakeWaiting();
      if (!slot) {
        // Nothing waits: the thread goes back to the budget, where the work
        // inside the images still being coded may use it.
        --workers_;
        finished_.push_back(std::this_thread::get_id());
        break;
      }
    }
    prepare_(*slot->job);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slot->stage = Stage::Ready;
    }
    ready_.notify_all();
  }
  budget_->Release(1);
}

void Batch::CommitOldest() {
  std::unique_lock<std::mutex> lock(mutex_);
  Slot* oldest = slots_.front().get();
  while (oldest->stage != Stage::Ready) {
    if (oldest->stage == Stage::Waiting) {
      // Every job before it is committed: it runs here, printing as it goes.
      oldest->stage = Stage::Working;
      --waiting_;
      lock.unlock();
      commit_(*oldest->job);
      lock.lock();
      slots_.pop_front();
      return;
    }
    // While a worker prepares the oldest, this thread prepares a later one.
    if (Slot* other = TakeWaiting()) {
      lock.unlock();
      prepare_(*other->job);
      lock.lock();
      other->stage = Stage::Ready;
      continue;
    }
    ready_.wait(lock);
  }
  lock.unlock();
  commit_(*oldest->job);
  lock.lock();
  slots_.pop_front();
}

}  // namespace kwz
