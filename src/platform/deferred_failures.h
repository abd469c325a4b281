// Work done ahead of its turn (on a pool thread, or a file prepared early on
// the walking thread) must not end the run where it fails: its failure
// travels as an exception to the thread that waits for the work, which meets
// it where a serial run would. Inside a DeferredFailures scope the run's
// allocation-failure handler therefore throws std::bad_alloc instead of
// ending the run at once.
#pragma once

namespace kwz {

class DeferredFailures {
 public:
  DeferredFailures() { ++depth_; }
  ~DeferredFailures() { --depth_; }
  DeferredFailures(const DeferredFailures&) = delete;
  DeferredFailures& operator=(const DeferredFailures&) = delete;

  // True on this thread while a scope is open.
  static bool Active() { return depth_ > 0; }

 private:
  static inline thread_local int depth_ = 0;
};

}  // namespace kwz
