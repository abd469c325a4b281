// The 64 distance candidates of the copy chains, best first. Matches name a
// candidate by index; its hits decide its place. Far copies rotate through
// the last four entries.
#pragma once

#include <cstdint>

namespace kwz {

inline constexpr uint32_t MaxCopyDistance = 16383;

// Receives (entry, distance) whenever entry's distance changes (a move or a
// far-copy store) and, before a store, forget(entry, oldDistance).
struct NoCandidateHook {
  void Placed(int, uint32_t) const {}
  void Removed(int, uint32_t) const {}
};

// A distance -> entry map for the encoder (-1 = not a candidate). When a far
// copy duplicates a distance, the map names one of its entries, and may lose
// it when that entry is overwritten (a missed candidate, never a wrong one).
struct CandidateIndex {
  int8_t entryOf[MaxCopyDistance + 1];
  CandidateIndex() { Clear(); }
  void Clear() {
    for (auto& e : entryOf) e = -1;
  }
  void Placed(int entry, uint32_t distance) { entryOf[distance] = static_cast<int8_t>(entry); }
  void Removed(int entry, uint32_t distance) {
    if (entryOf[distance] == entry) entryOf[distance] = -1;
  }
};

struct CandidateTable {
  uint32_t distance[64];
  uint32_t hits[64];
  uint32_t ring = 0;  // far copies stored so far

  // Builds the starting table for row length w: for radius r = 1, 2, ...
  // the distances j*w + (r - j) for j = r down to 0, each followed (for
  // 0 < j < r) by j*w - (r - j); then distances outside 1..16383 or already
  // taken are replaced, in table order, by the next free value of a counter
  // stepped upward from 0. All hits 0.
  void Build(uint32_t w);

  // Tells the hook every entry's distance (to fill an index after Build).
  template <class Hook>
  void Announce(Hook& hook) const {
    for (int i = 0; i < 64; ++i) hook.Placed(i, distance[i]);
  }

  // Adds len hits to entry k and moves it up past entries with strictly
  // fewer hits; after a move, halves the hits of the top entries when
  // entry 7 leads entry 8 by more than 20. Returns the entry's new index.
  template <class Hook = NoCandidateHook>
  inline int AddHits(int k, uint32_t len, Hook&& hook = {}) {
    const uint32_t h = hits[k] + len;
    const uint32_t d = distance[k];
    int q = k;
    while (q > 0 && hits[q - 1] < h) {
      hits[q] = hits[q - 1];
      distance[q] = distance[q - 1];
      hook.Placed(q, distance[q]);
      --q;
    }
    hits[q] = h;
    distance[q] = d;
    if (q != k) {
      hook.Placed(q, d);
      if (hits[7] > hits[8] + 20) HalveHits();
    }
    return q;
  }

  // Stores a far-copy distance in entries 63, 62, 61, 60, 63, ... in turn;
  // the entry keeps its hits. Returns the entry.
  template <class Hook = NoCandidateHook>
  inline int StoreFar(uint32_t d, Hook&& hook = {}) {
    const int entry = 63 - static_cast<int>(ring & 3);
    ++ring;
    hook.Removed(entry, distance[entry]);
    distance[entry] = d;
    hook.Placed(entry, d);
    return entry;
  }

 private:
  // Halves the hits from the top down to the first entry already at 0.
  void HalveHits();
};

}  // namespace kwz
