// Working memory of the slow coder, owned by the caller. The filter search
// codes many trial planes and an image codes several channels: each model's
// tables are allocated on first use and reset (not reallocated) by every
// coding. Nothing learnt carries over from one coding to the next.
#pragma once

#include <memory>

#include "rangecoder/range_coder.h"

namespace kwz {

struct PixelModelTables;
struct EdgeModelTables;
struct GradientModelTables;

struct SlowWorkspace {
  SlowWorkspace();
  ~SlowWorkspace();
  SlowWorkspace(const SlowWorkspace&) = delete;
  SlowWorkspace& operator=(const SlowWorkspace&) = delete;

  RangeCoder rc;
  std::unique_ptr<PixelModelTables> pixel;
  std::unique_ptr<EdgeModelTables> edge;
  std::unique_ptr<GradientModelTables> gradient;
};

}  // namespace kwz
