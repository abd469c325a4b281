// The 629,856 small-value models of one edge model. A coding touches only a
// part of them (a trial coding of a small crop very few), so they are set to
// their start state on first use within a coding: a bitmap marks the models
// in use, and a reset clears only the words of it that the coding set
// (instead of 10 MB of models, or the whole 79 KB bitmap), so pages no
// coding reaches are never faulted in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/page_alloc.h"
#include "slowcoder/models/edge_tables.h"
#include "rangecoder/value_models.h"

namespace kwz::edge {

class ContextTable {
 public:
  ContextTable() = default;
  ~ContextTable() { PageFree(models_, Bytes); }
  ContextTable(const ContextTable&) = delete;
  ContextTable& operator=(const ContextTable&) = delete;

  // Allocates on first use; every model starts fresh in the next coding.
  void Reset() {
    if (!models_) {
      models_ = static_cast<SmallValueModel*>(LargePageAlloc(Bytes));
      live_.assign((ContextCount + 63) / 64, 0);
    }
    for (const uint32_t w : setWords_) live_[w] = 0;
    setWords_.clear();
  }

  SmallValueModel& operator[](int i) {
    const size_t w = static_cast<size_t>(i) >> 6;
    uint64_t& word = live_[w];
    const uint64_t bit = uint64_t{1} << (i & 63);
    if (!(word & bit)) {
      if (word == 0) setWords_.push_back(static_cast<uint32_t>(w));
      word |= bit;
      InitSmallValueModel(models_[i]);
    }
    return models_[i];
  }

 private:
  static constexpr size_t Bytes = sizeof(SmallValueModel) * ContextCount;
  SmallValueModel* models_ = nullptr;
  std::vector<uint64_t> live_;  // one bit per model: initialised in this coding
  std::vector<uint32_t> setWords_;  // the words of live_ not 0
};

}  // namespace kwz::edge
