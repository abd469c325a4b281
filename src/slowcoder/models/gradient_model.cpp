#include "slowcoder/models/gradient_model.h"

#include <cstdint>

#include "platform/page_alloc.h"

namespace kwz {

namespace {

constexpr size_t LargePage = size_t{2} << 20;

}  // namespace

GradientModelTables::GradientModelTables() {
  const size_t blocks = 4 * sizeof(GradientBlock);
  // Room to start at the next 2 MiB boundary and to end on one.
  regionBytes = (blocks + LargePage - 1) / LargePage * LargePage + LargePage;
  region = LargePageAlloc(regionBytes);
  const uintptr_t start = (reinterpret_cast<uintptr_t>(region) + LargePage - 1) & ~(LargePage - 1);
  auto* block = reinterpret_cast<GradientBlock*>(start);
  for (int p = 0; p < 4; ++p) models[p].block = block + p;
}

GradientModelTables::~GradientModelTables() { PageFree(region, regionBytes); }

}  // namespace kwz
