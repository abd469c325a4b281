// The parse keeps the decoder's model in step (rank lists, candidate table,
// state stack) and decides at every position between a rank and an escape:
//
//   kinds 0, 1   escape = copy chain: an opening match (5 or 6 bytes) at a
//                candidate distance, then matches, short copies and far
//                copies until nothing repeats, then X = 0
//   kind 2       escape = zero run of 6..276 bytes
//
// Rank lists only learn from ranks; bytes covered by copies and runs leave
// them untouched, exactly as in the decoder.
#include "fastcoder/fast_parse.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "fastcoder/candidate_table.h"
#include "fastcoder/context_plane.h"
#include "fastcoder/fast_tables.h"
#include "fastcoder/match_finder.h"
#include "fastcoder/rank_list.h"
#include "fastcoder/table_thresholds.h"

namespace kwz {
namespace {

// Hash-chain positions examined per search: enough for the candidate
// distances of photos and residuals; bounds the work on long runs.
constexpr int MaxChainSteps = 48;
constexpr uint32_t MinMatch = 5;
// With this many bytes left or fewer only ranks are coded.
constexpr uint32_t RanksOnlyLeft = 4;
// An opening match of 6 bytes whose repeat goes on for 5 more bytes opens a
// chain without a cost check.
constexpr uint32_t SureOpening = 11;
// Zero runs this long are always coded as runs; shorter ones (6..8) only
// when they beat the ranks.
constexpr uint32_t SureZeroRun = 9;

// Largest length index whose lenTable value is <= len, for len 5..632.
struct LengthIndexTable {
  uint8_t index[MaxMatchLength + 1] = {};
  constexpr LengthIndexTable() {
    int li = 0;
    for (int len = 0; len <= MaxMatchLength; ++len) {
      while (li + 1 < 32 && lenTable[li + 1] <= len) ++li;
      index[len] = static_cast<uint8_t>(li);
    }
  }
};
constexpr LengthIndexTable LengthIndex;

int ZeroRunClass(uint32_t run) {
  int z = 23;
  while (zeroRunBase[z] > run) --z;
  return z;
}

// Whether the six bytes at p are all zero: the test that starts a zero run,
// made once per position without a branch per byte.
inline bool SixZeros(const uint8_t* p) {
  uint32_t a;
  uint16_t b;
  std::memcpy(&a, p, sizeof a);
  std::memcpy(&b, p + 4, sizeof b);
  return (a | b) == 0;
}

// The number of zero bytes at p, at least 6 (SixZeros holds) and at most
// cap, counted eight bytes at a time; nothing at or past p + cap is read.
inline uint32_t ZeroRunLength(const uint8_t* p, uint32_t cap) {
  uint32_t n = MinZeroRun;
  while (n + 8 <= cap) {
    uint64_t v;
    std::memcpy(&v, p + n, sizeof v);
    if (v != 0) {
      // The first non-zero byte is the lowest one in memory order.
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(v)
                                                                 : std::countl_zero(v);
      return n + static_cast<uint32_t>(bit >> 3);
    }
    n += 8;
  }
  while (n < cap && p[n] == 0) ++n;
  return n;
}

// The band of candidate k in state cur: the own band (k < 2^(7 - cur)) is
// reached with X = cur + 1 and cur length bits; entries 32-63, 16-31, 8-15,
// 4-7 with X = 2, 3, 4, 5 and X length bits.
inline bool OwnBand(int k, int cur) { return k < (1 << (7 - cur)); }
inline int LengthBits(int k, int cur) {
  return OwnBand(k, cur) ? cur : 8 - std::bit_width(static_cast<unsigned>(k));
}
inline uint32_t MaxLengthFor(int k, int cur) { return lenTable[(1 << LengthBits(k, cur)) - 1]; }

struct Found {
  int k = -1;              // candidate entry, -1 = none
  uint32_t len = 0;        // coded length (a lenTable value)
  uint32_t reach = 0;      // repeat length at that distance, as far as looked
  uint32_t far = 0;        // a non-candidate distance with a 12-byte repeat
};

class Parser {
 public:
  Parser(const uint8_t* plane, uint32_t size, uint32_t rowLen, int kind, int flag,
         const ClassTable& classes, ParseScratch& scratch, ParseOutput& out)
      : plane_(plane),
        size_(size),
        w_(rowLen),
        kind_(kind),
        unit_(static_cast<uint32_t>(UnitFor(kind))),
        maxTotal_(MaxTotalFor(flag)),
        stats_(out.stats),
        tokens_(out.tokens),
        farCopies_(out.farCopies),
        lists_(scratch.lists.get()),
        positionOf_(scratch.positionOf.get()) {
    if (flag) {
      if (scratch.contextRoom < size_t{size} + 1) {
        scratch.contexts.reset(new uint8_t[size_t{size} + 1]);
        scratch.contextRoom = size_t{size} + 1;
      }
      contexts_ = scratch.contexts.get();
      ComputeContexts(plane, size, rowLen, kind == 1, classes, contexts_);
    }
    // Every context starts from the same list and the identity index.
    RankList start;
    start.Reset(flag);
    uint8_t identity[256];
    for (int s = 0; s < 256; ++s) identity[s] = static_cast<uint8_t>(s);
    for (int c = 0; c < RankContextCount; ++c) {
      lists_[c] = start;
      std::memcpy(&positionOf_[c * 256], identity, sizeof identity);
    }
    // At most one token per byte, plus the closing escape.
    tokens_.Reserve(size_t{size} + 1);
    if (kind != 2) {
      candidates_.Build(rowLen);
      if (!scratch.index) scratch.index = std::make_unique<CandidateIndex>();
      index_ = scratch.index.get();
      index_->Clear();
      candidates_.Announce(*index_);
      FindFarthestCandidate();
      if (!scratch.finder) scratch.finder = std::make_unique<MatchFinder>();
      finder_ = scratch.finder.get();
      finder_->Start(plane, size);
    }
  }

  template <bool Flag, bool Kind1>
  void Run() {
    if (kind_ == 2) {
      ZeroRuns<Flag>();
    } else {
      Copies<Flag, Kind1>();
    }
    Escape<Flag, Kind1>(size_);
  }

 private:
  template <bool Flag, bool Kind1>
  [[gnu::always_inline]] int ContextAt(uint32_t p) const {
    if constexpr (Flag) {
      return contexts_[p];
    } else {
      return PlainContext(plane_ + p);
    }
  }

  void Emit(int table, int symbol, uint32_t extra = 0, int extraBits = 0) {
    tokens_.Add(table, symbol, extra, extraBits);
    stats_.Count(table, symbol);
  }

  template <bool Flag, bool Kind1>
  void Literal(uint32_t p) {
    const int ctx = ContextAt<Flag, Kind1>(p);
    RankList& list = lists_[ctx];
    uint8_t* positionOf = &positionOf_[ctx * 256];
    const int pos = positionOf[plane_[p]];
    const int c = list.coverage;
    tokens_.AddRank(c, pos + 1);
    stats_.CountRank(c, pos + 1);
    if (list.CountIndexed(pos, positionOf)) {
      list.coverage = static_cast<uint8_t>(list.Coverage());
      list.HalveIfDue(maxTotal_);
    }
  }

  template <bool Flag, bool Kind1>
  void Escape(uint32_t p) {
    const int c = lists_[ContextAt<Flag, Kind1>(p)].coverage;
    tokens_.AddRank(c, 0);
    stats_.CountRank(c, 0);
  }

  // Whether an escape-coded item of cost M bits (plus the escape itself when
  // `escape`) is cheaper than coding the len bytes at p as ranks.
  template <bool Flag, bool Kind1>
  bool Pays(uint32_t p, uint32_t len, float m, bool escape) const {
    if (escape) {
      const float e = stats_.RankBits(lists_[ContextAt<Flag, Kind1>(p)].coverage, 0);
      if (e < 0) return true;
      m += e;
      if (static_cast<float>(len) >= m) return true;
    }
    for (uint32_t i = 0; i < len; ++i) {
      const uint32_t q = p + i;
      const int ctx = ContextAt<Flag, Kind1>(q);
      const int rank = positionOf_[ctx * 256 + plane_[q]] + 1;
      const float bits = stats_.RankBits(lists_[ctx].coverage, rank);
      if (bits < 0) return true;
      m -= bits;
      if (m <= 0) return true;
    }
    return false;
  }

  // ---- filter kind 2: zero runs ----

  template <bool Flag>
  void ZeroRuns() {
    uint32_t p = 1;
    while (p < size_) {
      const uint32_t left = size_ - p;
      if (left >= MinZeroRun && SixZeros(plane_ + p)) {
        const uint32_t run = ZeroRunLength(plane_ + p, std::min<uint32_t>(left, MaxZeroRun));
        const int z = ZeroRunClass(run);
        if (run >= SureZeroRun ||
            Pays<Flag, false>(p, run, stats_.Cost(ZeroRunTable, z) + 0.5f, true)) {
          Escape<Flag, false>(p);
          Emit(ZeroRunTable, z, run - zeroRunBase[z], zeroRunExtra[z]);
          p += run;
          continue;
        }
      }
      Literal<Flag, false>(p);
      ++p;
    }
  }

  // ---- filter kinds 0, 1: copy chains ----

  // The best candidate match at p for state cur: longest coded length, ties
  // to the lower entry. With `far`, also notes a non-candidate distance
  // above 3 that repeats the next 12 bytes. q is the chain's head at p.
  Found FindMatch(uint32_t p, int32_t q, uint32_t left, int cur, bool opening, bool far) {
    Found best;
    // The own band allows the longest matches: no candidate's cap exceeds
    // that of entry 0.
    const uint32_t fullAtZero = lenTable[LengthIndex.index[std::min(MaxLengthFor(0, cur), left)]];
    // Past the farthest candidate only a far copy can be found: without one
    // to look for, the walk ends there, as nothing after it could change the
    // result.
    uint32_t walkLimit = far ? MatchFinder::Window : farthest_;
    for (int step = 0; q >= 0 && step < MaxChainSteps; ++step, q = finder_->Previous(q)) {
      const uint32_t d = p - static_cast<uint32_t>(q);
      if (d > walkLimit) break;
      const int k = index_->entryOf[d];
      if (k >= 0) {
        const uint32_t cap = std::min(MaxLengthFor(k, cur), left);
        if (cap < best.len || (cap == best.len && k > best.k)) continue;
        const uint32_t look = opening ? std::min(left, std::max(cap, SureOpening)) : cap;
        const uint32_t reach = finder_->MatchLength(p, d, look);
        if (reach < MinMatch) continue;
        const uint32_t len = lenTable[LengthIndex.index[std::min(reach, cap)]];
        if (len > best.len || (len == best.len && k < best.k)) {
          best.k = k;
          best.len = len;
          best.reach = reach;
          if (len == fullAtZero) {
            // No candidate can code more; only a lower entry can still win
            // (a tie), and none of those lies farther back than the
            // farthest of entries 0..k-1.
            if (k == 0) break;
            if (!far || best.far != 0) walkLimit = std::min(walkLimit, FarthestBelow(k));
          }
        }
      } else if (far && best.far == 0 && d > 3 &&
                 finder_->MatchLength(p, d, FarCopyLength) == FarCopyLength) {
        best.far = d;
        walkLimit = best.len == fullAtZero ? std::min(farthest_, FarthestBelow(best.k)) : farthest_;
      }
    }
    return best;
  }

  // After a match of len bytes at entry k: escalation, then the hits.
  void AfterMatch(int k, uint32_t len) {
    if (cur_ < MatchStateCount && len >= stateLimit[cur_]) cur_ = stack_.Pop();
    candidates_.AddHits(k, len, *index_);
  }

  // A match inside a chain: the state symbol X picks the band, then the
  // match symbol carries the length index and the entry within the band.
  void ChainMatch(int k, uint32_t len) {
    const bool own = OwnBand(k, cur_);
    const int m = LengthBits(k, cur_);
    const int x = own ? cur_ + 1 : m;
    Emit(FirstStateTable + cur_ - 1, x);
    int high = 0;
    if (!own) {
      stack_.Push(cur_);
      high = 0x80 >> x;
      cur_ = x - 1;
    }
    Emit(FirstMatchTable - 1 + m, LengthIndex.index[len] | ((k - high) << m));
    AfterMatch(k, len);
  }

  template <bool Flag, bool Kind1>
  void Copies() {
    uint32_t p = 1;
    while (p < size_) {
      const uint32_t left = size_ - p;
      if (left > RanksOnlyLeft) {
        // Most positions have no earlier position of the same hash within
        // reach of a candidate: then there is no match, and no search.
        const int32_t q = finder_->Head(p);
        const Found f = q >= 0 && p - static_cast<uint32_t>(q) <= farthest_
                            ? FindMatch(p, q, left, 1, true, false)
                            : Found{};
        if (f.k >= 0) {
          const int symbol = LengthIndex.index[f.len] | (f.k << 1);
          if ((f.len == 6 && f.reach >= SureOpening) ||
              Pays<Flag, Kind1>(p, f.len, stats_.Cost(FirstMatchTable, symbol) + 0.14f, true)) {
            Escape<Flag, Kind1>(p);
            cur_ = 1;
            Emit(FirstMatchTable, symbol);
            AfterMatch(f.k, f.len);
            p = Chain<Flag, Kind1>(p + f.len);
            continue;
          }
        }
      }
      Literal<Flag, Kind1>(p);
      ++p;
    }
  }

  // Continues a chain at p; returns the position after it.
  template <bool Flag, bool Kind1>
  uint32_t Chain(uint32_t p) {
    for (;;) {
      const uint32_t left = size_ - p;
      if (left <= RanksOnlyLeft) break;
      const Found f = FindMatch(p, finder_->Head(p), left, cur_, false, left >= FarCopyLength);
      if (f.k >= 0) {
        ChainMatch(f.k, f.len);
        p += f.len;
        continue;
      }
      const int stateTable = FirstStateTable + cur_ - 1;
      if (f.far != 0) {
        Emit(stateTable, 1);
        Emit(CopyTable, FarCopySymbol + static_cast<int>(f.far >> FarCopyLowBits),
             f.far & ((1u << FarCopyLowBits) - 1), FarCopyLowBits);
        candidates_.StoreFar(f.far, *index_);
        FindFarthestCandidate();
        ++farCopies_;
        p += FarCopyLength;
        continue;
      }
      const int y = ShortCopyEntry(p);
      if (y >= 0) {
        const float m = std::min(stats_.Cost(stateTable, 1) + 0.08f, static_cast<float>(cur_) + 1.1f) +
                        stats_.Cost(CopyTable, y);
        if (Pays<Flag, Kind1>(p, unit_, m, false)) {
          Emit(stateTable, 1);
          Emit(CopyTable, y);
          p += unit_;
          continue;
        }
      }
      break;
    }
    Emit(FirstStateTable + cur_ - 1, 0);
    if (cur_ != 1) stack_.Push(cur_);
    cur_ = 1;
    return p;
  }

  // Every candidate distance is at most farthest_ (distances move between
  // entries; only far copies change the set).
  void FindFarthestCandidate() {
    farthest_ = 0;
    for (const uint32_t d : candidates_.distance) farthest_ = std::max(farthest_, d);
  }

  // The largest distance of entries 0..k-1.
  uint32_t FarthestBelow(int k) const {
    uint32_t d = 0;
    for (int i = 0; i < k; ++i) d = std::max(d, candidates_.distance[i]);
    return d;
  }

  // The first of entries 0..23 whose distance repeats the next unit bytes.
  int ShortCopyEntry(uint32_t p) const {
    for (int y = 0; y < FarCopySymbol; ++y) {
      const uint32_t d = candidates_.distance[y];
      if (d <= p && finder_->MatchLength(p, d, unit_) == unit_) return y;
    }
    return -1;
  }

  const uint8_t* const plane_;
  const uint32_t size_;
  const uint32_t w_;
  const int kind_;
  const uint32_t unit_;
  const uint32_t maxTotal_;
  FastStatistics& stats_;
  TokenBuffer& tokens_;
  uint32_t& farCopies_;

  RankList* const lists_;
  uint8_t* const positionOf_;  // [context * 256 + symbol]
  uint8_t* contexts_ = nullptr;  // model flag: the context of every position
  CandidateTable candidates_;
  CandidateIndex* index_ = nullptr;
  MatchFinder* finder_ = nullptr;
  uint32_t farthest_ = 0;  // the largest candidate distance
  StateStack stack_;
  int cur_ = 1;
};

}  // namespace

// Default-initialised: the parse sets up the lists and the index itself.
ParseScratch::ParseScratch()
    : lists(new RankList[RankContextCount]), positionOf(new uint8_t[RankContextCount * 256]) {}
ParseScratch::~ParseScratch() = default;

void ParsePlane(const uint8_t* plane, uint32_t size, uint32_t rowLen, int kind, int flag,
                const ClassTable& classes, ParseOutput& out) {
  ParseScratch scratch;
  ParsePlane(plane, size, rowLen, kind, flag, classes, scratch, out);
}

void ParsePlane(const uint8_t* plane, uint32_t size, uint32_t rowLen, int kind, int flag,
                const ClassTable& classes, ParseScratch& scratch, ParseOutput& out) {
  out.Reset();
  Parser parser(plane, size, rowLen, kind, flag, classes, scratch, out);
  if (!flag) {
    parser.Run<false, false>();
  } else if (kind == 1) {
    parser.Run<true, true>();
  } else {
    parser.Run<true, false>();
  }
}

}  // namespace kwz
