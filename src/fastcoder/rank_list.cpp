#include "fastcoder/rank_list.h"

namespace kwz {

void RankList::Reset(int modelFlag) {
  for (int i = 0; i < 256; ++i) {
    entries[i].symbol = static_cast<uint8_t>(i);
    entries[i].count = 0;
  }
  total = 0;
  tableNo = 0;
  coverage = MaxCoverage;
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

void RankList::Halve() {
  // Counts are ordered, so halving keeps the order; stop at the first zero.
  uint32_t sum = 0;
  for (int i = 0; i < 256 && entries[i].count != 0; ++i) {
    entries[i].count = static_cast<uint8_t>(entries[i].count >> 1);
    sum += entries[i].count;
  }
  total = sum;
  FindRunStarts();
}

void RankList::FindRunStarts() {
  // One walk down the list: firstAtMost[v] is 0 from the top count up;
  // below it, each drop from one entry's count to the next entry's sets the
  // values in between.
  int above = entries[0].count;
  for (int v = above; v <= 256; ++v) firstAtMost[v] = 0;
  for (int i = 1; i < 256 && above > 0; ++i) {
    while (above > entries[i].count) firstAtMost[--above] = static_cast<uint8_t>(i);
  }
  while (above > 0) firstAtMost[--above] = 0;  // "none" (256) is kept as 0: see the header
}

}  // namespace kwz
