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
  // firstAtMost[v]: the first position whose count is <= v. The counts are
  // ordered, largest first, so this finds where a promotion lands without a
  // search. It is read only at v = (a present count) + 1, where it is at
  // most 255; "none" (256) wraps to 0 and is never read, so a byte holds
  // it. Entry 256 (always 0) keeps a count of 255 in bounds, though a list
  // halves before any count gets there. Kept by the members below: the
  // entries change only through them.
  uint8_t firstAtMost[257];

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
    const int q = PromotedPosition(pos);
    for (int i = pos; i > q; --i) hook(entries[i - 1].symbol, i);
    if (q != pos) hook(entries[pos].symbol, q);
    return CountTo(pos, q);
  }

  // Where Count(pos) moves entry pos: the first entry whose count does not
  // exceed the new count.
  inline int PromotedPosition(int pos) const { return firstAtMost[entries[pos].count + 1]; }

  // Count(pos) with q = PromotedPosition(pos) already known: one block move.
  // The entries passed keep their counts, so of the run starts only that of
  // the old count moves, one place down.
  inline bool CountTo(int pos, int q) {
    const uint8_t c = entries[pos].count;
    const RankEntry moved = {static_cast<uint8_t>(c + 1), entries[pos].symbol};
    ++firstAtMost[c];
    if (q < pos) ShiftDown(q, pos);
    entries[q] = moved;
    ++total;
    return (total & 31) == 0 && entries[0].count > 7;
  }

  // The number of top entries whose counts first exceed 7/8 of the total,
  // capped at 63 (so the walk stops after 64 entries).
  inline int Coverage() const {
    int64_t x = (int64_t{7} * total) >> 3;
    int c = 0;
    while (c < 64 && x >= 0) x -= entries[c++].count;
    return c > 63 ? 63 : c;
  }

  // True when HalveIfDue would halve.
  inline bool HalvingDue(uint32_t maxTotal) const { return entries[0].count > 223 || total >= maxTotal; }

  // Halves every count (and recomputes total) when the top count is above
  // 223 or total has reached maxTotal.
  void HalveIfDue(uint32_t maxTotal);

 private:
  // Moves entries q..pos-1 one place down (over entry pos) without a call:
  // most moves are short, and up to eight entries go as two overlapping
  // loads and stores.
  inline void ShiftDown(int q, int pos) {
    uint8_t* from = reinterpret_cast<uint8_t*>(&entries[q]);
    const size_t bytes = sizeof(RankEntry) * static_cast<size_t>(pos - q);
    if (bytes > 16) {
      // From the far end down in 16-byte steps, each loaded before the
      // store that overlaps it; the first 16 bytes last.
      uint8_t head[16], chunk[16];
      std::memcpy(head, from, 16);
      size_t i = bytes;
      while (i > 16) {
        i -= 16;
        std::memcpy(chunk, from + i, 16);
        std::memcpy(from + i + 2, chunk, 16);
      }
      std::memcpy(from + 2, head, 16);
    } else if (bytes >= 8) {
      uint64_t head, tail;
      std::memcpy(&head, from, 8);
      std::memcpy(&tail, from + bytes - 8, 8);
      std::memcpy(from + 2, &head, 8);
      std::memcpy(from + bytes - 6, &tail, 8);
    } else if (bytes >= 4) {
      uint32_t head, tail;
      std::memcpy(&head, from, 4);
      std::memcpy(&tail, from + bytes - 4, 4);
      std::memcpy(from + 2, &head, 4);
      std::memcpy(from + bytes - 2, &tail, 4);
    } else {
      uint16_t one;
      std::memcpy(&one, from, 2);
      std::memcpy(from + 2, &one, 2);
    }
  }

  // Recomputes firstAtMost from the counts.
  void FindRunStarts();
};

}  // namespace kwz
