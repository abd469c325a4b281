/*
 * Codes a w x h image of colour indexes in raster order through one template that serves both
 * encoder and decoder, so both sides take the same decisions from data already coded. PixelCoder
 * keeps five rotating row buffers of RowEntry, and their equality flags drive every context. Each
 * Step either codes a run of the colour above (RunStep) or one pixel through NeighbourStage, then
 * CandidateStage and ListCascade until one accepts. Finish writes the chosen colour and its flags,
 * then updates the lists, the per-hash MRU and last-two tables and the sliding sums that later
 * steps read. Reset must run before the first row and StartRow before each row.
 */
#include "slowcoder/pixel_model.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kwz {

namespace {

// Padding entries on each side of a row buffer: reads reach from column -7 to about width + 6, and
// all of them stay inside rowStore.
constexpr uint32_t Pad = 8;
// Number of hash values. h is masked to 16 bits, and LastTwo and Recent index by it.
constexpr uint32_t Hashes = 65536;
// Colour 0 with every equality flag set, so padding and fresh rows look like a flat area of colour
// 0.
constexpr RowEntry FlatEntry{0, 1, 1, 1, 1, 1, 1};

// Equality pattern value -> k. The 15 values are the ways four neighbours
// can be equal; other values cannot occur.
constexpr auto PatternIndexTable = [] {
  struct Table {
    uint8_t k[64] = {};
  } t;
  constexpr uint8_t values[PatternCount] = {0, 1, 2, 4, 8, 10, 13, 16, 17, 22, 32, 35, 36, 56, 63};
  // Pattern values not in the list keep k = 0, the same as value 0.
  for (int k = 0; k < PatternCount; ++k) t.k[values[k]] = static_cast<uint8_t>(k);
  return t;
}();

// Colour index -> its 13 bits reversed, << 3 (the hash of a neighbourhood).
constexpr auto ReversedTable = [] {
  struct Table {
    uint16_t r[MaxColours] = {};
  } t;
  for (uint32_t v = 0; v < MaxColours; ++v) {
    uint32_t r = 0;
    for (int b = 0; b < 13; ++b) r |= ((v >> b) & 1u) << (12 - b);
    // Example: v = 1 reverses to 4096, and 4096 << 3 = 32768. Even 8191, which reverses to itself,
    // gives 65528 after the shift and still fits in 16 bits.
    t.r[v] = static_cast<uint16_t>(r << 3);
  }
  return t;
}();

// class(m) = 0 for m <= 2, ceil(log2 m) - 1 above.
inline int LengthClass(uint32_t m) {
  // Examples: m = 2 gives 0, m = 3 and m = 4 give 1, and m = 5 gives 2.
  return m <= 2 ? 0 : static_cast<int>(std::bit_width(m - 1)) - 1;
}

// How the colour was coded. Finish uses it to pick which lists to update and whether to touch the
// MRU and the mask.
enum class Coded { FullRun, NeighbourNear, NeighbourFar, Candidate, ListB, ListDeep };

// The neighbourhood of the pixel at column x.
struct Neighbours {
  uint16_t n, w, ne, nw, ww;
  // Index 0..14 of the equality pattern, taken from PatternIndexTable.
  int k;
  // 16-bit hash of N and of the first neighbour that differs from it; see Look.
  uint32_t h;
};

template <bool Decoding>
class PixelCoder {
 public:
  // n is the number of colours, and every coded index is below it.
  PixelCoder(RangeCoder& rc, PixelModelTables& t, uint32_t w, uint32_t n)
      : rc_(rc), t_(t), width_(w), n_(n) {}

  // The encoder reads each row from rows; the decoder writes index.
  bool Code(const IndexRows& rows, uint16_t* index, uint32_t height) {
    Reset();
    // Only the encoder needs a buffer for rows() to fill. The decoder writes straight into index.
    std::vector<uint16_t> buffer(Decoding ? 0 : width_);
    for (uint32_t y = 0; y < height; ++y) {
      uint16_t* row = Decoding ? index + size_t{y} * width_ : buffer.data();
      StartRow();
      if constexpr (!Decoding) {
        const uint16_t* given = rows(y, row);
        // The encoder loads the true colours into r_[0] first, because RunStep and CandidateStage
        // read the pixel to code from there. Finish later overwrites each entry with the same
        // colour and its flags.
        for (uint32_t c = 0; c < width_; ++c) r_[0][c].colour = given[c];
      }
      uint32_t x = 0;
      while (x < width_ && !bad_) x = Step(x);
      // The decoder stops at the first bad symbol or exhausted stream; rows already copied to
      // index stay as written.
      if (bad_ || ReaderBad()) return false;
      RowEntry* r0 = r_[0];
      // Right padding flags for the next row's reads: f3 compares colour 0 with the last pixel of
      // this row, and f5 compares it with the last pixel of the row above.
      r0[width_].f3 = r0[width_ - 1].colour == 0;
      r0[width_].f5 = r_[1][width_ - 1].colour == 0;
      if constexpr (Decoding) {
        for (uint32_t c = 0; c < width_; ++c) row[c] = r0[c].colour;
      }
    }
    return true;
  }

 private:
  // A decoder's stream that ran past its end stops the decoding early.
  bool ReaderBad() {
    if constexpr (Decoding) return rc_.reader().bad();
    return false;
  }

  void Reset() {
    PixelModelTables& t = t_;
    const size_t stride = width_ + 2 * Pad;
    // Every buffer, padding included, starts as FlatEntry, so the first row sees a flat area of
    // colour 0 above it.
    t.rowStore.assign(5 * stride, FlatEntry);
    for (int i = 0; i < 5; ++i) r_[i] = t.rowStore.data() + i * stride + Pad;
    // Bumping generation invalidates every LastTwo and Recent entry at once. When it wraps to 0,
    // the stamps are cleared and generation is set to 1, so no old stamp can match.
    if (++t.generation == 0) {  // stamps wrapped: clear them once
      std::fill_n(t.lastTwoStamp.data(), t.lastTwoStamp.size(), uint16_t{0});
      std::fill_n(t.mruStamp.data(), t.mruStamp.size(), uint16_t{0});
      t.generation = 1;
    }
    t.records.Build(n_);
    // Only the contexts handed out so far are cleared. contextsUsed must be read before ids.Reset
    // clears it.
    std::fill_n(t.contexts.data(), t.ids.contextsUsed(), NeighbourModel{});
    t.ids.Reset();
    t.runParent = BitCounter{{4, 4}, 72};
    std::fill(std::begin(t.runChild), std::end(t.runChild), NewBitCounter);
    std::fill(std::begin(t.runLength), std::end(t.runLength), BitCounter{{4, 4}, 72});
    std::fill(std::begin(t.candidateParent), std::end(t.candidateParent), BitCounter{{40, 16}, 512});
    std::fill(std::begin(t.candidateChild), std::end(t.candidateChild), NewBitCounter);
    for (uint32_t v = 0; v < n_; ++v) {
      // Each colour below n_ gets empty B and A lists in its own slice of bItems and aItems.
      InitSymbolContext(t.listB[v], &t.bItems[size_t{v} * 33], 33, false);
      InitSymbolContext(t.listA[v], &t.aItems[size_t{v} * 99], 99, false);
      t.lastRun[v] = 1;
    }
    // The full list holds every colour at freq 1 with no escape weight, so the cascade can end
    // there.
    InitSymbolContext(t.full, t.fullItems.data(), n_, true);
    t.mask.Reset();
  }

  void StartRow() {
    RowEntry* oldest = r_[4];
    // Rotates the buffers: the oldest row's storage becomes the new current row, and r_[k] becomes
    // the row k above.
    for (int i = 4; i > 0; --i) r_[i] = r_[i - 1];
    r_[0] = oldest;
    RowEntry* r0 = r_[0];
    const RowEntry* r1 = r_[1];
    // The padding left of the row compares colour 0 with the row above.
    r0[-1].f4 = r1[0].colour == 0;
    r0[-1].f6 = r1[1].colour == 0;
    r0[-1].f7 = r1[2].colour == 0;
    r0[-2].f6 = r1[0].colour == 0;
    r0[-2].f7 = r1[1].colour == 0;
    r0[-3].f7 = r1[0].colour == 0;
    const RowEntry* r2 = r_[2];
    // Each sum is the count of set flags minus the window size, kept in 8 bits, so it is 0 exactly
    // when every flag in its window is set. The left padding entries always have f2 set and count
    // as set.
    sumA_ = static_cast<uint8_t>(r1[0].f2 + r1[1].f2 + r1[2].f2 + r1[3].f2 + r1[4].f2 - 5);
    sumB_ = static_cast<uint8_t>(r2[0].f2 + r2[1].f2 + r2[2].f2 + r2[3].f2 + r2[4].f2 - 5);
    sumC_ = 0;
    sumD_ = 0;
  }

  // Sliding sums after column x.
  void AdvanceSums(uint32_t x) {
    const RowEntry* r0 = r_[0];
    const RowEntry* r1 = r_[1];
    const RowEntry* r2 = r_[2];
    const int c = static_cast<int>(x);
    // For the next column y, sumA_ and sumB_ cover f2 of columns y-3..y+4 in the two rows above.
    // sumC_ covers f3 of r0[y-4..y-1], and sumD_ covers f2 of r0[y-7..y-1].
    sumA_ = static_cast<uint8_t>(sumA_ + r1[c + 5].f2 - r1[c - 3].f2);
    sumB_ = static_cast<uint8_t>(sumB_ + r2[c + 5].f2 - r2[c - 3].f2);
    sumC_ = static_cast<uint8_t>(sumC_ + r0[c].f3 - r0[c - 4].f3);
    sumD_ = static_cast<uint8_t>(sumD_ + r0[c].f2 - r0[c - 7].f2);
  }

  // Sums at column x after a run wrote the entries up to x - 1.
  void RecomputeSums(uint32_t x) {
    // A run writes entries without calling AdvanceSums, so the sums are rebuilt at x. The columns
    // next to x that these expressions leave out add nothing, which is the same as counting them
    // as set.
    const RowEntry* r0 = r_[0] + x;
    const RowEntry* r1 = r_[1] + x;
    const RowEntry* r2 = r_[2] + x;
    sumA_ = static_cast<uint8_t>(r1[-3].f2 + r1[-2].f2 + r1[2].f2 + r1[3].f2 + r1[4].f2 - 5);
    int b = 0;
    for (int i = -3; i <= 4; ++i) b += r2[i].f2;
    sumB_ = static_cast<uint8_t>(b - 8);
    sumC_ = static_cast<uint8_t>(r0[-4].f3 + r0[-3].f3 - 2);
    sumD_ = static_cast<uint8_t>(r0[-7].f2 + r0[-6].f2 + r0[-5].f2 + r0[-4].f2 - 4);
  }

  Neighbours Look(uint32_t x) const {
    const RowEntry* r0 = r_[0] + x;
    const RowEntry* r1 = r_[1] + x;
    Neighbours nb;
    nb.n = r1[0].colour;
    nb.w = r0[-1].colour;
    nb.ne = r1[1].colour;
    nb.nw = r1[-1].colour;
    nb.ww = r0[-2].colour;
    // Six equality flags form the pattern. The NE == NW bit is computed here because no entry
    // stores it.
    const unsigned pattern = r1[0].f3 | (r0[-1].f2 << 1) | ((nb.ne == nb.nw) << 2) |
                             (r1[1].f3 << 3) | (r0[-1].f6 << 4) | (r0[-1].f4 << 5);
    nb.k = PatternIndexTable.k[pattern & 63];
    uint16_t second;
    // second is the first of W, NE and NW that differs from N, or WW when all three equal N.
    if (nb.n != nb.w) {
      second = nb.w;
    } else if (nb.n != nb.ne) {
      second = nb.ne;
    } else if (nb.n != nb.nw) {
      second = nb.nw;
    } else {
      second = nb.ww;
    }
    // Example: N = 1 and second = 5 give h = 32768 - 5 = 32763. The & 0xFFFF wraps negative
    // differences into range.
    nb.h = static_cast<uint32_t>(ReversedTable.r[nb.n] - second) & 0xFFFF;
    return nb;
  }

  // Gives encoder and decoder one call: the decoder returns the bit it read, and the encoder
  // returns the bit it was given.
  int CodeBit(BitCounter& child, BitCounter& parent, int bit) {
    if constexpr (Decoding) {
      return DecodeBitCtx(rc_, child, parent);
    } else {
      EncodeBitCtx(rc_, child, parent, bit);
      return bit;
    }
  }

  // One step from column x; returns the next column.
  uint32_t Step(uint32_t x) {
    const RowEntry* r0 = r_[0] + x;
    const RowEntry* r1 = r_[1] + x;
    const RowEntry* r2 = r_[2] + x;
    // A run is tried only when W and N each equal both their above and left neighbours, and the f3
    // flags of r1[x-1..x+3] and r2[x..x+3] are all set. Otherwise the pixel goes to the neighbour
    // stage.
    if (r0[-1].f2 && r0[-1].f3 && r1[-1].f3 && r1[0].f2 && r1[0].f3 && r1[1].f3 && r1[2].f3 &&
        r1[3].f3 && r2[0].f3 && r2[1].f3 && r2[2].f3 && r2[3].f3) {
      return RunStep(x);
    }
    const Neighbours nb = Look(x);
    NeighbourStage(x, nb);
    return x + 1;
  }

  uint32_t RunStep(uint32_t x) {
    RowEntry* r0 = r_[0];
    const RowEntry* r1 = r_[1];
    const RowEntry* r2 = r_[2];
    uint32_t m = 1;
    while (m < width_ - x && r1[x + m + 2].f2 && r1[x + m + 2].f3) ++m;
    const uint16_t n = r1[x].colour;
    uint32_t r = 0;
    // Only the encoder knows r, the number of pixels from x that equal N.
    if constexpr (!Decoding) {
      while (r < m && r0[x + r].colour == n) ++r;
    }
    const int cls = LengthClass(m);
    bool flatAbove = true;
    for (uint32_t c = x; c < x + m; ++c) flatAbove = flatAbove && r2[c].f2;
    // Example: cls 1, a flat r2 past the run, flatAbove and lastRun 1 give child 8 + 4 + 2 + 1 =
    // 15. lastRun[n] records whether the last run of colour n ran full.
    const uint32_t child = 8 * static_cast<uint32_t>(cls) +
                           4 * (r2[x + m + 2].f3 && r2[x + m + 3].f3) + 2 * flatAbove +
                           t_.lastRun[n];
    // This first bit says whether all m pixels equal N.
    const int full = CodeBit(t_.runChild[child], t_.runParent, r == m);
    t_.lastRun[n] = static_cast<uint8_t>(full);
    if (full) {
      r = m;
    } else if (m > 1) {
      // A length is coded only when m > 1. With m = 1 a broken run has r = 0 in both coders.
      r = CodeRunLength(r, m, cls);
    }
    // A full run writes m - 1 entries here and lets Finish code the m-th. A broken run writes r
    // entries and hands pixel x + r to the candidates. Example: m = 5, r = 2 writes x and x+1,
    // then codes x+2 as a candidate.
    const uint32_t written = r - static_cast<uint32_t>(full);
    for (uint32_t c = x; c < x + written; ++c) r0[c] = RowEntry{n, 1, 1, 1, 1, 1, 1};
    if (written > 0) {
      RowEntry& last = r0[x + written - 1];
      // f6 and f7 of the last written entry look at columns past the run, so they are taken from
      // the row above rather than set to 1.
      last.f6 = n == r1[x + written + 1].colour;
      last.f7 = n == r1[x + written + 2].colour;
      RecomputeSums(x + written);
    }
    const uint32_t at = x + written;
    const Neighbours nb = Look(at);
    if (full) {
      Finish(at, nb, n, Coded::FullRun, 0);
    } else {
      // The pixel that broke the run differs from N, which all four
      // neighbours equal: straight to the candidates.
      MaskNeighbours(nb);
      CandidateStage(at, nb);
    }
    return at + 1;
  }

  // r < m in binary, top bit at position cls, skipping bits that would make
  // the value reach m.
  uint32_t CodeRunLength(uint32_t r, uint32_t m, int cls) {
    uint32_t v = 0;
    bool noOne = true;
    for (int k = cls; k >= 0; --k) {
      const uint32_t one = 1u << k;
      // Example: m = 5, cls = 2. Bit 4 is coded; after a 1, both lower bits are skipped because 6
      // and 5 reach m, so r = 4 costs one bit.
      if ((v | one) >= m) continue;
      // The counter is chosen by bit position, by whether this is the top bit, and by whether no 1
      // has been seen yet.
      BitCounter& c = t_.runLength[k + 4 * ((k == cls) + noOne)];
      int bit;
      if constexpr (Decoding) {
        bit = rc_.DecodeBit(c.f[0], c.f[1]);
      } else {
        bit = (r & one) != 0;
        rc_.EncodeBit(c.f[0], c.f[1], bit);
      }
      // Both coders halve the counter once it passes its limit and then add 8 to the bit seen, so
      // their models stay in step.
      if (c.limit < c.f[0] + c.f[1]) HalveBitCounter(c);
      c.f[bit] += 8;
      if (bit) {
        v |= one;
        noOne = false;
      }
    }
    return v;
  }

  // Returns 1..4 for the first of N, W, NE and NW that equals v, so duplicate neighbours map to
  // the earliest. Returns 0 when none matches, which NoColour always does since every pixel is
  // below n.
  static int Slot(const Neighbours& nb, uint16_t v) {
    if (v == nb.n) return 1;
    if (v == nb.w) return 2;
    if (v == nb.ne) return 3;
    if (v == nb.nw) return 4;
    return 0;
  }

  uint16_t* LastTwo(const Neighbours& nb) {
    // One pair per (pattern k, hash h). A stale stamp means the pair is left from an earlier
    // coding, and it reads as empty.
    const size_t i = size_t{static_cast<uint32_t>(nb.k)} * Hashes + nb.h;
    uint16_t* last = &t_.lastTwo[i * 2];
    if (t_.lastTwoStamp[i] != t_.generation) {
      t_.lastTwoStamp[i] = t_.generation;
      last[0] = last[1] = NoColour;
    }
    return last;
  }

  uint16_t* Recent(const Neighbours& nb) {
    // Eight colours per hash, most recent first, reset lazily in the same way.
    uint16_t* recent = &t_.mru[size_t{nb.h} * 8];
    if (t_.mruStamp[nb.h] != t_.generation) {
      t_.mruStamp[nb.h] = t_.generation;
      std::fill_n(recent, 8, NoColour);
    }
    return recent;
  }

  void NeighbourStage(uint32_t x, const Neighbours& nb) {
    const RowEntry* r0 = r_[0] + x;
    const RowEntry* r1 = r_[1] + x;
    const uint16_t* last = LastTwo(nb);
    const int a = Slot(nb, last[0]);
    const int b = Slot(nb, last[1]);
    NeighbourRecords& recs = t_.records;
    // The shared record is chosen by the pattern and by where the last two colours of this context
    // sit among the neighbours.
    const uint32_t number = recs.number[nb.k][a][b];
    NeighbourModel& rec = recs.records[number];
    // key1 packs ten flags (the WW comparisons, the four zero sums, the column above) with the
    // record number from bit 10 up.
    const uint32_t key1 =
        r0[-1].f3 + 2u * (nb.ww == nb.n) + 4u * (nb.ww == nb.ne) + 8u * (nb.ww == nb.nw) +
        16u * (sumA_ == 0) + 32u * (sumB_ == 0) + 64u * (sumC_ == 0) + 128u * (sumD_ == 0) +
        256u * (r1[0].f3 && r_[2][x].f3 && r_[3][x].f3 && r_[4][x].f3) +
        512u * (r1[0].f2 && r_[2][x].f2 && r_[3][x].f2 && r_[4][x].f2) + 1024u * number;
    const uint32_t level2Bits = 2u * r1[0].f2 + 4u * r1[1].f5 + r0[-1].f7;
    NeighbourModel& ctx = t_.contexts[t_.ids.Find(key1, level2Bits, nb.w, n_ < 32)];

    int s = 0;
    if constexpr (!Decoding) {
      const uint16_t p = r_[0][x].colour;
      s = Slot(nb, p);
    }
    // A fresh context codes with the shared record and only counts. Once a symbol repeats, total
    // becomes 1; on the next visit the context is seeded from the record and codes with its own
    // counts.
    if (ctx.total == 0) {
      s = CodeNeighbourSymbol(rec, s);
      // A bad decode sets bad_ and leaves the pixel unfinished, and Code stops after this step.
      if (s < 0) return;
      UpdateNeighbourModel(rec, s);
      if (ctx.f[s] != 0) ctx.total = 1;
      ctx.f[s] += 1;
    } else {
      if (ctx.total == 1) SeedNeighbourContext(ctx, rec);
      s = CodeNeighbourSymbol(ctx, s);
      if (s < 0) return;
      UpdateNeighbourModel(ctx, s);
      // While countdown lasts, symbols coded by the specific context are also fed back to the
      // shared record.
      if (ctx.countdown > 0) {
        --ctx.countdown;
        rec.total += 1;
        rec.f[s] += 1;
      }
    }
    if (s > 0) {
      const uint16_t values[5] = {0, nb.n, nb.w, nb.ne, nb.nw};
      // s of 1 or 2 (N, W) counts as near and 3 or 4 (NE, NW) as far; Finish updates different
      // tables for each.
      Finish(x, nb, values[s], s <= 2 ? Coded::NeighbourNear : Coded::NeighbourFar, 0);
      return;
    }
    // No neighbour matched, so all four are excluded from the search below.
    MaskNeighbours(nb);
    CandidateStage(x, nb);
  }

  int CodeNeighbourSymbol(const NeighbourModel& m, int s) {
    if constexpr (Decoding) {
      s = DecodeNeighbourSymbol(rc_, m);
      if (s < 0) bad_ = true;
      return s;
    } else {
      EncodeNeighbourSymbol(rc_, m, s);
      return s;
    }
  }

  void MaskNeighbours(const Neighbours& nb) {
    SymbolMask& mask = t_.mask;
    mask.Mask(nb.n);
    mask.Mask(nb.w);
    mask.Mask(nb.ne);
    mask.Mask(nb.nw);
    // NoColour is masked too, so empty LastTwo and MRU slots are never offered as candidates.
    mask.Mask(NoColour);
  }

  // Stages 3 and 4 for the pixel at column x.
  void CandidateStage(uint32_t x, const Neighbours& nb) {
    const RowEntry* r0 = r_[0] + x;
    const RowEntry* r1 = r_[1] + x;
    const RowEntry* r2 = r_[2] + x;
    const RowEntry* r3 = r_[3] + x;
    const RowEntry* r4 = r_[4] + x;
    const uint16_t* last = LastTwo(nb);
    const uint16_t* recent = Recent(nb);
    // The order is fixed: the last two colours, the MRU, then nearby pixels. Position i is part of
    // each candidate's context.
    const uint16_t cand[32] = {
        last[0],      last[1],      recent[0],    recent[1],    recent[2],    recent[3],
        recent[4],    recent[5],    recent[6],    recent[7],    r0[-2].colour, r1[2].colour,
        r2[1].colour, r2[0].colour, r1[-2].colour, r2[-1].colour, r0[-3].colour, r1[3].colour,
        r1[4].colour, r0[-4].colour, r1[-3].colour, r2[2].colour, r3[0].colour, r2[-2].colour,
        r0[-5].colour, r3[1].colour, r1[5].colour, r4[0].colour, r0[-7].colour, r3[-1].colour,
        r1[7].colour, r2[3].colour};
    uint16_t p = 0;
    if constexpr (!Decoding) p = r0[0].colour;
    SymbolMask& mask = t_.mask;
    const SymbolContext& bn = t_.listB[nb.n];
    const SymbolContext& bw = t_.listB[nb.w];
    const SymbolContext& bne = t_.listB[nb.ne];
    for (uint32_t i = 0; i < 32; ++i) {
      const uint16_t v = cand[i];
      // Masked colours are skipped: the neighbours, colours already refused and repeats within
      // cand.
      if (mask.Masked(v)) continue;
      // e scores support from nearby pixels: 64 for WW, 32 for a match among the next five, 16 for
      // a match among the remaining sixteen, and 8 more below.
      uint32_t e = v == cand[10] ? 64 : 0;
      for (int j = 11; j <= 15; ++j) {
        if (cand[j] == v) {
          e += 32;
          break;
        }
      }
      for (int j = 16; j < 32; ++j) {
        if (cand[j] == v) {
          e += 16;
          break;
        }
      }
      // Unsupported colours from index 7 on are not offered.
      if (e == 0 && i >= 7) continue;
      if (AmongFirst(bn, v, 10)) e += 8;
      const uint32_t t = 4u * AmongFirst(bw, v, 4) + 2u * AmongFirst(t_.listB[v], nb.w, 10) +
                         AmongFirst(bne, v, 6);
      // From index 15 on, a candidate also needs bit 8, 2 or 1 of e + t.
      if (i > 14 && ((e + t) & 0xB) == 0) continue;
      // e + t is at most 120 + 7, so below 128, and each i has its own 128 child counters: 32 x
      // 128 = 4096.
      const int bit = CodeBit(t_.candidateChild[e + t + 128 * i],
                              t_.candidateParent[t + 8 * (i > 9)], v == p);
      if (bit) {
        Finish(x, nb, v, Coded::Candidate, i);
        return;
      }
      // A refused colour stays masked for the rest of this pixel, including the list cascade.
      mask.Mask(v);
    }
    ListCascade(x, nb, p);
  }

  void ListCascade(uint32_t x, const Neighbours& nb, uint16_t p) {
    SymbolContext* lists[3] = {&t_.listB[nb.w], &t_.listA[nb.n], &t_.full};
    int hit = 0;
    for (; hit < 3; ++hit) {
      SymbolContext& list = *lists[hit];
      // An empty list codes nothing in either coder.
      if (list.itemCount == 0) continue;
      if constexpr (Decoding) {
        const int sym = DecodeSymbolCtx(rc_, list, &t_.mask);
        if (sym >= 0) {
          p = static_cast<uint16_t>(sym);
          break;
        }
      } else {
        // An escape masks every item of the list, so the next list codes among the rest.
        if (EncodeSymbolCtx(rc_, list, &t_.mask, p)) break;
      }
    }
    if (hit == 3) {  // every colour refused: only damaged data gets here
      bad_ = true;
      return;
    }
    // The lists passed over learn P first.
    for (int j = 0; j < hit; ++j) AddSymbolCtx(*lists[j], p);
    // hit == 0 means B[W] coded the colour. A[N] and the full list both count as deep.
    Finish(x, nb, p, hit == 0 ? Coded::ListB : Coded::ListDeep, 0);
  }

  // The update after the step that coded colour p at column x.
  void Finish(uint32_t x, const Neighbours& nb, uint16_t p, Coded how, uint32_t candidate) {
    RowEntry* e = r_[0] + x;
    const RowEntry* r1 = r_[1] + x;
    e->colour = p;
    // These flags compare p with its left and above neighbours; later steps and the next row read
    // them.
    e->f2 = p == r1[0].colour;
    e->f3 = p == e[-1].colour;
    e->f4 = p == r1[1].colour;
    e->f5 = p == r1[-1].colour;
    e->f6 = p == r1[2].colour;
    e->f7 = p == r1[3].colour;

    PixelModelTables& t = t_;
    // Each path updates the lists with its own increments. Near neighbours and full runs update
    // none.
    switch (how) {
      case Coded::Candidate:
        UpdateSymbolCtx(t.listB[nb.w], p, 2 + (candidate > 3));
        break;
      case Coded::ListB:
        UpdateSymbolCtx(t.listB[nb.n], p, 3);
        UpdateSymbolCtx(t.listB[p], nb.w, 2);
        UpdateSymbolCtx(t.listA[nb.n], p, 4);
        UpdateSymbolCtx(t.listA[p], nb.n, 2);
        break;
      case Coded::ListDeep:
        UpdateSymbolCtx(t.listB[nb.n], p, 3);
        UpdateSymbolCtx(t.listB[p], nb.w, 2);
        UpdateSymbolCtx(t.listB[p], nb.n, 1);
        UpdateSymbolCtx(t.listA[p], nb.n, 2);
        break;
      case Coded::NeighbourFar:
        if (nb.ne != nb.nw) UpdateSymbolCtx(t.listB[nb.w], p, 1);
        break;
      case Coded::NeighbourNear:
      case Coded::FullRun:
        break;
    }
    const bool searched = how == Coded::Candidate || how == Coded::ListB || how == Coded::ListDeep;
    // Advance runs on exactly the paths that masked colours for this pixel.
    if (searched) t.mask.Advance(n_);
    if (how != Coded::NeighbourNear && how != Coded::FullRun) {
      uint16_t* recent = Recent(nb);
      int pos = 7;
      for (int i = 0; i < 8; ++i) {
        if (recent[i] == p) {
          pos = i;
          break;
        }
      }
      // Move-to-front: a listed p moves from pos to the front, and an unlisted one pushes out the
      // eighth colour.
      for (int i = pos; i > 0; --i) recent[i] = recent[i - 1];
      recent[0] = p;
    }
    // LastTwo is updated on every path.
    uint16_t* last = LastTwo(nb);
    last[1] = last[0];
    last[0] = p;
    // The sums slide here even after a run, because RunStep rebuilt them at x.
    AdvanceSums(x);
  }

  RangeCoder& rc_;
  PixelModelTables& t_;
  const uint32_t width_;
  const uint32_t n_;
  // r_[0] is the row being coded and r_[k] the row k above. Each pointer sits past the left
  // padding.
  RowEntry* r_[5] = {};
  // Deficit sums, 0 when every flag in their window is set; see StartRow.
  uint8_t sumA_ = 0, sumB_ = 0, sumC_ = 0, sumD_ = 0;
  // Set by a failed decode; it stops the row loop.
  bool bad_ = false;
};

}  // namespace

// Sizes every table for the largest case, MaxColours colours and all patterns, so the same
// allocation serves every image.
PixelModelTables::PixelModelTables()
    : lastTwo(size_t{PatternCount} * Hashes * 2),
      lastTwoStamp(size_t{PatternCount} * Hashes),
      mru(size_t{Hashes} * 8),
      mruStamp(Hashes),
      contexts(ContextIds::Contexts),
      bItems(size_t{MaxColours} * 33),
      aItems(size_t{MaxColours} * 99),
      fullItems(MaxColours),
      listB(MaxColours),
      listA(MaxColours) {}

void EncodePixelIndexes(RangeCoder& rc, PixelModelTables& t, const IndexRows& rows, uint32_t w,
                        uint32_t h, uint32_t n) {
  // An empty image codes no bits.
  if (w == 0 || h == 0) return;
  PixelCoder<false>(rc, t, w, n).Code(rows, nullptr, h);
}

bool DecodePixelIndexes(RangeCoder& rc, PixelModelTables& t, uint16_t* index, uint32_t w,
                        uint32_t h, uint32_t n) {
  // An empty image reads nothing and counts as valid.
  if (w == 0 || h == 0) return true;
  return PixelCoder<true>(rc, t, w, n).Code({}, index, h);
}

}  // namespace kwz
