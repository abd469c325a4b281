#include "fastcoder/rank_list.h"

#include "fastcoder/table_thresholds.h"

namespace kwz {

void RankList::Reset(int modelFlag) {
  for (int i = 0; i < 256; ++i) {
    entries[i].symbol = static_cast<uint8_t>(i);
    entries[i].count = 0;
  }
  total = 0;
  tableNo = 0;
  if (modelFlag) {
    // Residuals cluster near 0: give the smallest values a head start.
    entries[0].count = 4;
    for (int i = 1; i <= 4; ++i) entries[i].count = 3;
    for (int i = 5; i <= 8; ++i) entries[i].count = 2;
    for (int i = 9; i <= 14; ++i) entries[i].count = 1;
    total = 30;
  }
  FindRunStarts();
}

void RankList::FindRunStarts() {
  firstAtMost[256] = 0;
  int i = 0;
  for (int v = 255; v >= 0; --v) {
    while (i < 256 && entries[i].count > v) ++i;
    firstAtMost[v] = static_cast<uint8_t>(i);  // 256 wraps, see the header
  }
}

void RankList::HalveIfDue(uint32_t maxTotal) {
  if (!HalvingDue(maxTotal)) return;
  // Counts are ordered, so halving keeps the order; stop at the first zero.
  uint32_t sum = 0;
  for (int i = 0; i < 256 && entries[i].count != 0; ++i) {
    entries[i].count = static_cast<uint8_t>(entries[i].count >> 1);
    sum += entries[i].count;
  }
  total = sum;
  FindRunStarts();
}

}  // namespace kwz
