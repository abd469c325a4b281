// The adaptive rank list of one context: every byte value once, ordered by
// how often it was coded here. A byte is coded as its position in the list
// (rank 1 = top); an entry that gains a count moves up past entries whose
// count it has reached. The decoder and the encoder move a list through the
// same members; the encoder also keeps a symbol -> position index beside it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fastcoder/table_thresholds.h"

namespace kwz {

struct RankEntry {
  uint8_t count;
  uint8_t symbol;
};

struct RankList {
  // Symbols coded in this context since the last halving; always equals
  // the sum of the counts.
  uint32_t total;
  // The rank table 0..5 the decoder uses for this context.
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
  // The coverage found at the last check (MaxCoverage before the first).
  // The encoder keeps it instead of a table: its thresholds, which map
  // coverage to tables, are fitted only after the parse.
  uint8_t coverage;

  // The starting state of every context: plain (flag 0) all counts 0; with
  // the model flag, small symbols start with counts 4, 3x4, 2x4, 1x6.
  void Reset(int modelFlag);

  // Counts one more occurrence of entry pos (rank pos + 1) and moves it up
  // past every entry whose count is <= its new count: one block move.
  // Returns true when a coverage check is due (total a multiple of 32 and
  // top count above 7): the caller then takes Coverage(), then HalveIfDue().
  [[gnu::always_inline]] inline bool Count(int pos) {
    const int q = firstAtMost[entries[pos].count + 1];
    const uint8_t c = entries[pos].count;
    const RankEntry moved = {static_cast<uint8_t>(c + 1), entries[pos].symbol};
    // Of the run starts only that of the old count moves, one place down.
    ++firstAtMost[c];
    if (std::endian::native == std::endian::little && pos - q < 8) {
      MoveInWindow(q, pos - q, moved);
    } else {
      if (q < pos) ShiftDown(q, pos);
      entries[q] = moved;
    }
    ++total;
    return (total & 31) == 0 && entries[0].count > 7;
  }

  // Count for the encoder, which also keeps the context's symbol -> position
  // index (positionOf[symbol]) following every entry that moves. Moves of one
  // to three entries shift those entries and their index entries together;
  // longer ones (frequent in the flat lists of photos) take one block move
  // and one branch-free, vectorised pass over all 256 index entries, which
  // costs less than a loop whose length the branch predictor cannot know.
  inline bool CountIndexed(int pos, uint8_t* __restrict positionOf) {
    RankEntry* const e = entries;
    const RankEntry moved = {static_cast<uint8_t>(e[pos].count + 1), e[pos].symbol};
    const int q = firstAtMost[moved.count];
    ++firstAtMost[moved.count - 1];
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
    ++total;
    return (total & 31) == 0 && e[0].count > 7;
  }

  // The number of top entries whose counts first exceed 7/8 of the total,
  // capped at MaxCoverage (the walk stops there).
  inline int Coverage() const {
    int64_t x = (int64_t{7} * total) >> 3;
    int c = 0;
    while (c < MaxCoverage && x >= 0) x -= entries[c++].count;
    return c;
  }

  // True when HalveIfDue would halve.
  inline bool HalvingDue(uint32_t maxTotal) const { return entries[0].count > 223 || total >= maxTotal; }

  // Halves every count (and recomputes total) when the top count is above
  // 223 or total has reached maxTotal.
  inline void HalveIfDue(uint32_t maxTotal) {
    if (HalvingDue(maxTotal)) Halve();
  }

 private:
  // Count's move when it spans fewer than eight places (nearly always): the
  // eight entries from q as two words, shifted by one entry where the move
  // reaches (lanes 0..d) and left as they are beyond, without a branch on
  // how far the entry moves, which no predictor foretells. The window may
  // reach into firstAtMost, whose bytes it writes back unchanged.
  [[gnu::always_inline]] inline void MoveInWindow(int q, int d, RankEntry moved) {
    // The lanes 0..d of the window, for d = 0..7.
    static constexpr uint64_t Lanes[8][2] = {
        {0xFFFF, 0}, {0xFFFFFFFF, 0}, {0xFFFFFFFFFFFF, 0}, {~uint64_t{0}, 0},
        {~uint64_t{0}, 0xFFFF}, {~uint64_t{0}, 0xFFFFFFFF}, {~uint64_t{0}, 0xFFFFFFFFFFFF},
        {~uint64_t{0}, ~uint64_t{0}}};
    uint8_t* const window = reinterpret_cast<uint8_t*>(&entries[q]);
    uint64_t lo, hi;
    uint16_t top;
    std::memcpy(&lo, window, 8);
    std::memcpy(&hi, window + 8, 8);
    std::memcpy(&top, &moved, 2);
    const uint64_t shiftedLo = lo << 16 | top;
    const uint64_t shiftedHi = hi << 16 | lo >> 48;
    lo = (shiftedLo & Lanes[d][0]) | (lo & ~Lanes[d][0]);
    hi = (shiftedHi & Lanes[d][1]) | (hi & ~Lanes[d][1]);
    std::memcpy(window, &lo, 8);
    std::memcpy(window + 8, &hi, 8);
  }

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

  // Halving is rare (a few times per thousand symbols of a context): kept
  // out of line, so that the coding loops that count stay small.
  void Halve();
  // Recomputes firstAtMost from the counts.
  void FindRunStarts();
};

// MoveInWindow's eight entries from the last one end inside firstAtMost.
static_assert(sizeof(RankEntry) == 2 && offsetof(RankList, firstAtMost) ==
                                            offsetof(RankList, entries) + sizeof(RankList::entries));
static_assert(sizeof(RankList::firstAtMost) >= 7 * sizeof(RankEntry));

}  // namespace kwz
