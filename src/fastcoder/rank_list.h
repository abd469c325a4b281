// The adaptive rank list of one context: every byte value once, ordered by
// how often it was coded here. A byte is coded as its position in the list
// (rank 1 = top); an entry that gains a count moves up past entries whose
// count it has reached.
#pragma once

#include <cstdint>
#include <cstring>

namespace kwz {

struct RankEntry {
  uint8_t count;
  uint8_t symbol;
};

// Receives (symbol, new position) for every entry a promotion moves; the
// encoder uses it to keep its symbol -> position index.
struct NoRankMoveHook {
  void operator()(int, int) const {}
};

struct RankList {
  // Symbols coded in this context since the last halving; always equals
  // the sum of the counts.
  uint32_t total;
  // Decoder: the rank table 0..5 in use. The encoder keeps the coverage
  // value 0..63 here instead and maps it to a table only when writing.
  uint32_t tableNo;
  RankEntry entries[256];

  // The starting state of every context: plain (flag 0) all counts 0; with
  // the model flag, small symbols start with counts 4, 3x4, 2x4, 1x6.
  void Reset(int modelFlag);

  // Counts one more occurrence of entry pos (rank pos + 1) and moves it up
  // past every entry whose count is <= its new count. Calls
  // hook(symbol, newPosition) for each entry whose position changed. Returns
  // true when a coverage check is due (total a multiple of 32 and top count
  // above 7): the caller then takes Coverage(), then HalveIfDue().
  template <class Hook = NoRankMoveHook>
  inline bool Count(int pos, Hook&& hook = {}) {
    const uint8_t n = static_cast<uint8_t>(entries[pos].count + 1);
    const uint8_t symbol = entries[pos].symbol;
    // Shift the passed entries down one place while looking for the spot.
    int q = pos;
    while (q > 0 && entries[q - 1].count <= n) {
      entries[q] = entries[q - 1];
      hook(entries[q].symbol, q);
      --q;
    }
    if (q != pos) hook(symbol, q);
    entries[q].count = n;
    entries[q].symbol = symbol;
    ++total;
    return (total & 31) == 0 && entries[0].count > 7;
  }

  // Where Count(pos) moves entry pos: right below the last entry whose count
  // exceeds the new count. The counts are ordered, largest first, so a
  // branch-free binary search finds it; the encoder needs it beforehand to
  // keep its symbol -> position index.
  inline int PromotedPosition(int pos) const {
    const int n = entries[pos].count + 1;
    int q = 0;
    for (int len = pos; len > 0;) {
      const int half = len >> 1;
      const bool greater = entries[q + half].count > n;
      q = greater ? q + half + 1 : q;
      len = greater ? len - half - 1 : half;
    }
    return q;
  }

  // Count(pos) with q = PromotedPosition(pos) already known: one block move.
  inline bool CountTo(int pos, int q) {
    const RankEntry moved = {static_cast<uint8_t>(entries[pos].count + 1), entries[pos].symbol};
    if (q != pos) std::memmove(&entries[q + 1], &entries[q], sizeof(RankEntry) * (pos - q));
    entries[q] = moved;
    ++total;
    return (total & 31) == 0 && entries[0].count > 7;
  }

  // The number of top entries whose counts first exceed 7/8 of the total,
  // capped at 63.
  int Coverage() const;

  // Halves every count (and recomputes total) when the top count is above
  // 223 or total has reached maxTotal.
  void HalveIfDue(uint32_t maxTotal);
};

}  // namespace kwz
