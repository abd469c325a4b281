// Working memory of both coders, owned by whoever codes several planes in a
// row (the filter search's trials, the channels of one image). Each coder's
// part is made on first use.
#pragma once

#include <memory>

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

}  // namespace kwz
