// Decoding one plane of the fast coder. The stream holds, in order: the
// class boundaries (model flag only), the table thresholds, the table-set
// header, the first byte raw, then one symbol stream for positions
// 1..size-1 closed by an escape coded at position size.
//
// The stream may come from anyone: every copy, run and distance is checked
// against the bytes decoded so far and the plane's end, and a stream that
// ran out (read past its end) is refused. Each symbol either writes at least one byte
// or ends a chain, so the work is bounded by the plane size.
#include <algorithm>
#include <cstring>
#include <memory>

#include "fastcoder/candidate_table.h"
#include "fastcoder/code_table.h"
#include "fastcoder/context_plane.h"
#include "fastcoder/fast_coder.h"
#include "fastcoder/fast_context.h"
#include "fastcoder/fast_tables.h"
#include "fastcoder/rank_list.h"
#include "fastcoder/table_thresholds.h"
#include "core/bit_reader.h"

namespace kwz {
namespace {

// How many bytes are decoded between checks of the stream's state when no
// escape comes along.
constexpr uint32_t BadCheckInterval = 4096;
// Positions whose activity sums' share of the rows above is made at once.
constexpr intptr_t AboveChunk = 256;

class FastDecoder {
 public:
  FastDecoder(BitReader& bs, int kind, int flag, uint32_t rowLen, uint8_t* plane, uint32_t size)
      : bs_(bs), kind_(kind), flag_(flag), w_(rowLen), plane_(plane), size_(size) {}

  bool Run() {
    if (!ReadHeaders()) return false;
    // Every context starts from the same list (left uninitialised by the
    // allocation, then copied in whole).
    RankList start;
    start.Reset(flag_);
    lists_.reset(new RankList[RankContextCount]);
    for (int c = 0; c < RankContextCount; ++c) lists_[c] = start;
    if (kind_ != 2) candidates_.Build(w_);
    plane_[0] = static_cast<uint8_t>(bs_.GetBits(8));
    if (!flag_) return Symbols<false, false>();
    if (kind_ == 1) return Symbols<true, true>();
    return Symbols<true, false>();
  }

 private:
  bool ReadHeaders() {
    if (flag_) {
      const int boundaries = ClassCountFor(kind_, size_) - 1;
      uint8_t x[16];
      for (int i = 0; i < boundaries; ++i) x[i] = static_cast<uint8_t>(bs_.GetBits(8));
      // The boundaries are sent strictly increasing; anything else is bad data.
      if (!classes_.FromBoundaries(x, boundaries)) return false;
      // Classes rise with the activity: each is one run of activities.
      for (int v = 0; v < 256; ++v) {
        const int c = classes_[v] >> 4;
        if (classEnd_[c] == 0) classFirst_[c] = static_cast<uint16_t>(v);
        classEnd_[c] = static_cast<uint16_t>(v + 1);
      }
    }
    const TableThresholds thresholds = TableThresholds::FromField(bs_.GetBits(ThresholdFieldBits));
    for (int c = 0; c <= MaxCoverage; ++c) {
      tableByCoverage_[c] = static_cast<uint8_t>(thresholds.TableFor(c));
    }
    tables_ = std::make_unique<TableSet>();
    if (!ReadTableSet(bs_, *tables_, kind_ == 2 ? ZeroRunTable : 0)) return false;
    return !bs_.bad();
  }

  // The symbol stream: ranks, and escapes into runs or copy chains, until
  // the escape at position size. The bits are read through a local copy
  // of the reader, whose state stays in registers; the reader takes the
  // position back at the end.
  template <bool Flag, bool Kind1>
  bool Symbols() {
    // Where each context's rank table starts: the rank tables share one
    // root size, so this is all a symbol's decode needs of its table.
    const CodeTable* const rankTables = &tables_->tables[FirstRankTable];
    for (int t = 0; t < RankTableCount; ++t) rankLookup_[t] = rankTables[t].view().lookup;
    for (int c = 0; c < RankContextCount; ++c) SetTable(c, lists_[c].tableNo);
    const uint32_t maxTotal = MaxTotalFor(flag_);
    // With the model flag, the first two rows (to 2W + 1) take contexts of
    // their own; from there on every position has a full neighbourhood.
    const uint64_t earlyEnd = Flag ? std::min<uint64_t>(uint64_t{w_} * 2 + 2, size_) : 1;
    uint64_t nextCheck = BadCheckInterval;
    BitReader in = bs_;
    for (;;) {
      int ctx = 0;
      uint32_t e = 0;
      Stop stop;
      if (p_ < earlyEnd) {
        stop = Ranks<Flag, Kind1, false>(in, static_cast<uint32_t>(std::min(earlyEnd, nextCheck)), ctx, e);
      } else {
        stop = Ranks<Flag, Kind1, true>(in, static_cast<uint32_t>(std::min<uint64_t>(size_, nextCheck)), ctx, e);
      }
      switch (stop) {
        case Stop::CoverageDue: {
          // Maybe another table, maybe halving.
          RankList& list = lists_[ctx];
          const uint32_t table = tableByCoverage_[list.Coverage()];
          if (table != list.tableNo) SetTable(ctx, table);
          list.HalveIfDue(maxTotal);
          break;
        }
        case Stop::Limit:
          if (in.overran()) return false;
          if (p_ == size_) {
            // The closing escape, coded in the context of position size.
            ctx = ContextAt<Flag, Kind1>(p_);
            e = CodeTable::DecodeEntry(lookupOf_[ctx], CodeTable::RankRootBits, in);
            if (e != (e & 15) || (e & 15) == 0 || in.overran()) return false;
            bs_ = in;
            return true;
          }
          if (p_ >= nextCheck) nextCheck = uint64_t{p_} + BadCheckInterval;
          break;
        case Stop::Escape:
          if ((e & 15) == 0 || in.overran()) return false;  // no code, or past the end
          if (!(kind_ == 2 ? ZeroRun(in) : CopyChain(in))) return false;
          break;
      }
    }
  }

  // Gives context ctx rank table `table`, in both lookups.
  void SetTable(int ctx, uint32_t table) {
    lists_[ctx].tableNo = table;
    lookupOf_[ctx] = rankLookup_[table];
    // Contexts of kinds 0 and 2 are class * 16 | the low bits: others never
    // occur.
    if (flag_ && kind_ != 1 && (ctx & 12) == 0) {
      const int low = ctx & 3;
      const int c = ctx >> 4;
      for (int v = classFirst_[c]; v < classEnd_[c]; ++v) {
        lookupByActivity_[low << 8 | v] = lookupOf_[ctx];
      }
    }
  }

  template <bool Flag, bool Kind1>
  int ContextAt(uint32_t p) const {
    if constexpr (!Flag) {
      return plane_[p - 1];
    } else {
      return ModelContext<Kind1>(plane_, p, w_, classes_);
    }
  }

  // What the rank loop stops for.
  enum class Stop { Escape, CoverageDue, Limit };

  // Codes ranks from p_ on until an escape (its entry e), a coverage check
  // that is due (in context ctx) or position limit. Later: every position
  // is past the second row (or the plain context is used). Kept out of line
  // and free of calls and tests other than these, so that its state stays
  // in registers; byte stores may alias any member, so it works on local
  // copies.
  template <bool Flag, bool Kind1, bool Later>
  [[gnu::noinline]] Stop Ranks(BitReader& reader, uint32_t limit, int& ctxOut, uint32_t& eOut) {
    BitReader in = reader;
    RankList* const lists = lists_.get();
    const uint16_t* const* const lookupOf = lookupOf_;
    const uint16_t* const* const byActivity = lookupByActivity_;
    const uint8_t* const tableByCoverage = tableByCoverage_;
    const uint32_t maxTotal = MaxTotalFor(flag_);
    const ClassTable& classes = classes_;
    uint8_t* const plane = plane_;
    const uint32_t w = w_;
    uint8_t* at = plane + p_;
    uint8_t* const end = plane + limit;
    uint32_t a = at[-1];  // the previous byte
    Stop stop = Stop::Limit;
    int ctx = 0;
    uint32_t e = 0;
    // Later rows of kind 2: the share of the rows above in each activity sum,
    // for up to AboveChunk positions at a time (no more than the row length
    // less 4, whose bytes above are all decoded), sixteen at once.
    uint16_t above[AboveChunk];
    const uint8_t* aboveStart = at;
    const uint8_t* aboveEnd = at;
    while (at < end) {
      const uint16_t* lookup;
      if constexpr (!Flag) {
        ctx = static_cast<int>(a);
        lookup = lookupOf[ctx];
      } else if constexpr (Later && !Kind1) {
        if (at == aboveEnd) {
          const auto n = static_cast<uint32_t>(
              std::min<intptr_t>({AboveChunk, static_cast<intptr_t>(w) - 4, end - at}));
          AboveRowSums(plane, static_cast<uint32_t>(at - plane), n, w, above);
          aboveStart = at;
          aboveEnd = at + n;
        }
        // The table is found from the activity and the two low bits, in
        // parallel with the context (which names the list).
        const uint32_t s = (above[at - aboveStart] + 2u * at[-2] + at[-3] + at[-4] + 4u * a) >> 5;
        const uint32_t low = ((a & 1) << 1) | (at[-static_cast<intptr_t>(w)] & 1);
        lookup = byActivity[low << 8 | s];
        ctx = static_cast<int>(classes.cls[s] | low);
      } else if constexpr (Later) {
        ctx = LaterRowContext<Kind1>(at, static_cast<int>(a), w, classes);
        lookup = lookupOf[ctx];
      } else {
        const auto p = static_cast<uint32_t>(at - plane);
        ctx = p > w ? SecondRowContext<Kind1>(at, w, classes) : FirstRowContext(at, classes);
        lookup = lookupOf[ctx];
      }
      e = CodeTable::DecodeEntry(lookup, CodeTable::RankRootBits, in);
      const uint32_t r = e >> 4;
      if (r == 0) {
        stop = Stop::Escape;
        break;
      }
      RankList& list = lists[ctx];
      a = list.entries[size_t{r} - 1].symbol;
      *at++ = static_cast<uint8_t>(a);
      // A coverage check that changes nothing stays in the loop.
      if (list.Count(static_cast<int>(r) - 1) &&
          (tableByCoverage[list.Coverage()] != list.tableNo || list.HalvingDue(maxTotal))) {
        stop = Stop::CoverageDue;
        break;
      }
    }
    reader = in;
    p_ = static_cast<uint32_t>(at - plane);
    ctxOut = ctx;
    eOut = e;
    return stop;
  }

  bool ZeroRun(BitReader& in) {
    const int z = tables_->tables[ZeroRunTable].Decode(in);
    if (z < 0) return false;
    uint32_t n = zeroRunBase[z];
    if (zeroRunExtra[z] > 0) n += in.GetBits(zeroRunExtra[z]);
    if (in.overran() || n > size_ - p_) return false;
    std::memset(plane_ + p_, 0, n);
    p_ += n;
    return true;
  }

  // Copies len bytes from distance bytes back, one at a time so that an
  // overlapping copy repeats its start.
  inline bool Copy(uint32_t distance, uint32_t len) {
    if (distance == 0 || distance > p_ || len > size_ - p_) return false;
    uint8_t* to = plane_ + p_;
    const uint8_t* from = to - distance;
    if (distance >= len) {
      std::memcpy(to, from, len);
    } else {
      for (uint32_t i = 0; i < len; ++i) to[i] = from[i];
    }
    p_ += len;
    return true;
  }

  // One escape of kinds 0 and 1: matches at candidate distances, each
  // followed by a state symbol that asks for a short copy, another match
  // (in this state or a lower one) or the end of the chain.
  bool CopyChain(BitReader& in) {
    const TableSet& t = *tables_;
    const int unit = UnitFor(kind_);
    int cur = 1;
    int m = 1;
    int high = 0;
    for (;;) {
      const int s = t.tables[FirstMatchTable - 1 + m].Decode(in);
      if (s < 0 || in.overran()) return false;
      const uint32_t len = lenTable[s & ((1 << m) - 1)];
      const int k = high | (s >> m);
      if (!Copy(candidates_.distance[k], len)) return false;
      if (cur < MatchStateCount && len >= stateLimit[cur]) {
        if (stack_.empty()) return false;  // cannot happen: state 5 is always held
        cur = stack_.Pop();
      }
      candidates_.AddHits(k, len);

      int x;
      for (;;) {
        x = t.tables[FirstStateTable + cur - 1].Decode(in);
        if (x != 1) break;
        const int y = t.tables[CopyTable].Decode(in);
        if (y < 0 || in.overran()) return false;
        if (y < FarCopySymbol) {
          if (!Copy(candidates_.distance[y], static_cast<uint32_t>(unit))) return false;
        } else {
          const uint32_t d = static_cast<uint32_t>(y - FarCopySymbol) << FarCopyLowBits |
                             in.GetBits(FarCopyLowBits);
          if (d == 0) return false;
          candidates_.StoreFar(d);
          if (!Copy(d, FarCopyLength)) return false;
        }
      }
      if (x < 0) return false;
      if (x == 0) {
        if (cur != 1) {
          if (stack_.full()) return false;
          stack_.Push(cur);
        }
        return !in.overran();
      }
      if (x - 1 == cur) {
        high = 0;
        m = cur;
      } else {
        // x - 1 < cur: a match from the band of state x - 1.
        if (stack_.full()) return false;
        stack_.Push(cur);
        high = 0x80 >> x;
        m = x;
        cur = x - 1;
      }
    }
  }

  BitReader& bs_;
  const int kind_;
  const int flag_;
  const uint32_t w_;
  uint8_t* const plane_;
  const uint32_t size_;
  uint32_t p_ = 1;

  ClassTable classes_;
  uint8_t tableByCoverage_[MaxCoverage + 1] = {};
  std::unique_ptr<TableSet> tables_;
  std::unique_ptr<RankList[]> lists_;
  // The lookup of each rank table, and of the table each context uses.
  const uint16_t* rankLookup_[RankTableCount] = {};
  const uint16_t* lookupOf_[RankContextCount] = {};
  // Model flag, filter kinds 0 and 2: the lookup by the low bits of the
  // context (bits 0, 1) << 8 | activity, so that a later-row symbol finds its
  // table without waiting for the class (and the low bits, known first, pick
  // the row of 256).
  const uint16_t* lookupByActivity_[256 * 4] = {};
  // The activities of class c (model flag): classFirst_[c] to classEnd_[c] - 1.
  uint16_t classFirst_[16] = {};
  uint16_t classEnd_[16] = {};
  CandidateTable candidates_;
  StateStack stack_;
};

}  // namespace

bool FastDecode(BitReader& bs, const ChannelCoding& coding, uint32_t rowLen, uint8_t* plane,
                uint32_t size) {
  const int kind = coding.filterKind;
  const int flag = coding.modelFlag;
  if (kind < 0 || kind > 2 || flag < 0 || flag > 1) return false;
  // An empty plane has no first byte to carry; no encoder writes one.
  if (size == 0 || plane == nullptr) return false;
  // Later-row contexts of the model flag read up to p - W + 4.
  if (flag && rowLen < MinModelFlagRowLen) return false;
  FastDecoder decoder(bs, kind, flag, rowLen, plane, size);
  return decoder.Run() && !bs.bad();
}

}  // namespace kwz
