// Whole-bit size of an ideal static code for a histogram: sum of c*log2(N/c),
// truncated toward zero. Shared by the fast coder and the filter search.
#pragma once

#include <cstdint>

namespace kwz {

int32_t EstimateCost(const uint32_t* counts, int n);

}  // namespace kwz
