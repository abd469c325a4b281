#include "fastcoder/estimate_cost.h"

#include <cmath>

namespace kwz {

int32_t EstimateCost(const uint32_t* counts, int n) {
  if (n < 1) return 0;
  uint64_t total = 0;
  double sum = 0.0;  // sum of c ln c over the non-zero counts
  for (int i = 0; i < n; ++i) {
    const uint32_t c = counts[i];
    if (c == 0) continue;
    total += c;
    const double dc = static_cast<double>(c);
    sum += dc * std::log(dc);
  }
  if (total == 0) return 0;
  const double nt = static_cast<double>(total);
  const double bits = (nt * std::log(nt) - sum) * 1.4426950408889634;
  // Histograms of more than about 2^31 bits saturate instead of overflowing.
  if (bits >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(bits);
}

}  // namespace kwz
