#include "fastcoder/candidate_table.h"

#include <vector>

namespace kwz {

void CandidateTable::Build(uint32_t w) {
  int64_t raw[64];
  int n = 0;
  const int64_t W = w;
  for (int64_t r = 1; n < 64; ++r) {
    for (int64_t j = r; j >= 0 && n < 64; --j) {
      raw[n++] = j * W + (r - j);
      if (j > 0 && j < r && n < 64) raw[n++] = j * W - (r - j);
    }
  }
  // Small rows repeat distances (w = 1 gives 1, 1, 2, 2, ...) and w = 0
  // gives distances below 1: such entries take the next free distance.
  std::vector<bool> taken(MaxCopyDistance + 1, false);
  uint32_t q = 0;
  for (int i = 0; i < 64; ++i) {
    int64_t d = raw[i];
    if (d < 1 || d > MaxCopyDistance || taken[d]) {
      do {
        ++q;
      } while (taken[q]);
      d = q;
    }
    taken[d] = true;
    distance[i] = static_cast<uint32_t>(d);
    hits[i] = 0;
  }
  ring = 0;
}

void CandidateTable::HalveHits() {
  for (int i = 0; i < 64 && hits[i] != 0; ++i) hits[i] >>= 1;
}

}  // namespace kwz
