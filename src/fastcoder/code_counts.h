// The codes a prediction filter emitted, counted per value: the filters
// fill it while they turn a plane into codes, and the fast coder chooses the
// activity classes of a model-flag plane from it.
#pragma once

#include <cstdint>

namespace kwz {

struct CodeCounts {
  uint32_t count[256] = {};

  void Clear() {
    for (uint32_t& c : count) c = 0;
  }
};

}  // namespace kwz
