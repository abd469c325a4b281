// The encoder's promotion in a rank list: the list moves exactly as
// RankList::Count moves it, and the encoder's symbol -> position index of
// the same context follows every entry that moves.
#pragma once

#include <cstdint>
#include <cstring>

#include "fastcoder/rank_list.h"
#include "fastcoder/table_thresholds.h"

namespace kwz {

// RankList::Count for the encoder, which also keeps the context's symbol ->
// position index: entry pos gains a count and moves up to the first
// position whose count is <= its new count; the entries passed move down one
// place. Moves of one to three entries shift those entries and their index
// entries together; longer ones (frequent in the flat lists of photos) take
// one block move and one branch-free, vectorised pass over all 256 index
// entries, which costs less than a loop whose length the branch predictor
// cannot know. Returns true when a coverage check is due, as CountTo does.
inline bool PromoteIndexed(RankList& list, uint8_t* __restrict positionOf, int pos) {
  RankEntry* const e = list.entries;
  const RankEntry moved = {static_cast<uint8_t>(e[pos].count + 1), e[pos].symbol};
  const int q = list.firstAtMost[moved.count];
  // Of the run starts only that of the old count moves, one place down.
  ++list.firstAtMost[moved.count - 1];
  if (pos - q < 4) {
    for (int i = pos; i > q; --i) {
      e[i] = e[i - 1];
      positionOf[e[i].symbol] = static_cast<uint8_t>(i);
    }
  } else {
    // Written with vector types: the compiler at -O2 leaves the plain loop
    // scalar. A lane compare gives -1 where true, so subtracting adds 1.
    using Bytes = uint8_t __attribute__((vector_size(16)));
    const uint8_t first = static_cast<uint8_t>(q);
    const uint8_t span = static_cast<uint8_t>(pos - q);
    for (int s = 0; s < 256; s += 16) {
      Bytes v;
      std::memcpy(&v, positionOf + s, sizeof v);
      v -= reinterpret_cast<Bytes>(static_cast<Bytes>(v - first) < span);
      std::memcpy(positionOf + s, &v, sizeof v);
    }
    std::memmove(&e[q + 1], &e[q], sizeof(RankEntry) * static_cast<size_t>(pos - q));
  }
  e[q] = moved;
  positionOf[moved.symbol] = static_cast<uint8_t>(q);
  ++list.total;
  return (list.total & 31) == 0 && e[0].count > 7;
}

// RankList::Coverage: the number of top entries whose counts first exceed
// 7/8 of the total, capped at MaxCoverage. The walk stops at the cap.
inline int CoverageOf(const RankList& list) {
  int64_t x = (int64_t{7} * list.total) >> 3;
  int c = 0;
  while (c < MaxCoverage && x >= 0) x -= list.entries[c++].count;
  return c;
}

// RankList::HalveIfDue: halves every count when the top count is above 223
// or the total has reached maxTotal, then finds the run starts again in one
// walk down the halved counts.
inline void HalveIfDueOf(RankList& list, uint32_t maxTotal) {
  RankEntry* const e = list.entries;
  if (e[0].count <= 223 && list.total < maxTotal) return;
  // Counts are ordered, so halving keeps the order; stop at the first zero.
  uint32_t sum = 0;
  for (int i = 0; i < 256 && e[i].count != 0; ++i) {
    e[i].count = static_cast<uint8_t>(e[i].count >> 1);
    sum += e[i].count;
  }
  list.total = sum;
  // firstAtMost[v] is 0 from the top count up; below it, each drop from
  // one entry's count to the next entry's sets the values in between.
  int above = e[0].count;
  for (int v = above; v <= 256; ++v) list.firstAtMost[v] = 0;
  for (int i = 1; i < 256 && above > 0; ++i) {
    while (above > e[i].count) list.firstAtMost[--above] = static_cast<uint8_t>(i);
  }
  while (above > 0) list.firstAtMost[--above] = 0;  // "none" (256) is kept as 0: see RankList
}

}  // namespace kwz
