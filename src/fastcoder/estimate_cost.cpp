#include "fastcoder/estimate_cost.h"

#include <cmath>
#include <cstring>

namespace kwz {
namespace {

// c ln c for the small counts that make up most of every histogram, each
// computed once by the very expression the sum uses, so that a value taken
// from the table is the same double as one computed in place.
constexpr uint32_t TabledCounts = 4096;

struct CLogCTable {
  double value[TabledCounts];
  CLogCTable() {
    value[0] = 0.0;
    for (uint32_t c = 1; c < TabledCounts; ++c) {
      const double dc = static_cast<double>(c);
      value[c] = dc * std::log(dc);
    }
  }
};

// Built on first use (thread-safe), read-only afterwards.
const CLogCTable& Table() {
  static const CLogCTable table;
  return table;
}

}  // namespace

int32_t EstimateCost(const uint32_t* counts, int n) {
  if (n < 1) return 0;
  const double* const cLogC = Table().value;
  uint64_t total = 0;
  double sum = 0.0;  // sum of c ln c over the non-zero counts, in order
  auto add = [&](uint32_t c) {
    total += c;
    if (c < TabledCounts) {
      sum += cLogC[c];
    } else {
      const double dc = static_cast<double>(c);
      sum += dc * std::log(dc);
    }
  };
  // Most histograms of small planes are mostly empty: eight empty bins are
  // passed over with one test.
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t pairs[4];
    std::memcpy(pairs, counts + i, sizeof pairs);
    if ((pairs[0] | pairs[1] | pairs[2] | pairs[3]) == 0) continue;
    for (int j = i; j < i + 8; ++j) {
      if (counts[j] != 0) add(counts[j]);
    }
  }
  for (; i < n; ++i) {
    if (counts[i] != 0) add(counts[i]);
  }
  if (total == 0) return 0;
  const double nt = static_cast<double>(total);
  const double bits = (nt * std::log(nt) - sum) * 1.4426950408889634;
  // Histograms of more than about 2^31 bits saturate instead of overflowing.
  if (bits >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(bits);
}

}  // namespace kwz
