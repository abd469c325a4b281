#include "slowcoder/models/gradient_update.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "slowcoder/models/gradient_lanes.h"

namespace kwz {

namespace {

inline int16_t Abs16(int32_t v) { return static_cast<int16_t>(v < 0 ? -v : v); }

// sgnT(z): 1 above T, -1 below -T, else 0.
inline int32_t SignT(int32_t z, int32_t T) { return (z > T) - (z < -T); }

// The steps by which generalisation moves an entry toward a target.
enum Step { Half, Quarter, Eighth, PlainQuarter, PlainEighth };

// F.sum += step(z - correction(F)), in 32-bit wrapping arithmetic. The
// correction is computed as ((sum >> (shift - 1)) + 1) >> 1, which equals
// (sum + 2^(shift-1)) >> shift.
template <Step K>
[[gnu::always_inline]] inline void Nudge(CorrectionEntry& f, uint32_t z, int32_t T) {
  const int32_t corr = ((f.sum >> (f.shift - 1)) + 1) >> 1;
  const uint32_t uef = z - static_cast<uint32_t>(corr);
  const int32_t ef = static_cast<int32_t>(uef);
  int32_t step;
  if constexpr (K == PlainQuarter) {
    step = static_cast<int32_t>(uef + 2) >> 2;
  } else if constexpr (K == PlainEighth) {
    step = static_cast<int32_t>(uef + 4) >> 3;
  } else {
    const uint32_t push = ef > T ? 32u : (ef < -T ? 0u - 32u : 0u);
    if constexpr (K == Half) step = static_cast<int32_t>(uef + 1 + push) >> 1;
    if constexpr (K == Quarter) step = static_cast<int32_t>(uef + 2 + push) >> 2;
    if constexpr (K == Eighth) step = static_cast<int32_t>(uef + 4 + push) >> 3;
  }
  f.sum = static_cast<int16_t>(f.sum + step);
}

// The level bits (2-3) of an index raised: levels 0, 1, 2, 3 become 1, 2, 3, 2.
inline int LevelUp(int j) {
  static constexpr int Up[4] = {1, 2, 3, 2};
  return (j & ~0xC) | Up[(j >> 2) & 3] << 2;
}

// Casts between these vector types (and Float4) keep the bits.
typedef int32_t Int4 __attribute__((vector_size(16)));
typedef uint32_t UInt4 __attribute__((vector_size(16)));

inline uint32_t WordOf(const CorrectionEntry* e) {
  static_assert(std::endian::native == std::endian::little);
  uint32_t word;  // shift | count << 8 | sum << 16
  std::memcpy(&word, e, 4);
  return word;
}

// Nudge for four of the eleven entries base ^ B, B = 0x10 .. 0x4000 (one
// sign bit flipped each): group G takes bits 4G .. 4G + 3; the last group has
// three, its fourth lane repeats the third and is not written back. The same
// arithmetic as Nudge, lane by lane.
template <Step K, int G>
[[gnu::always_inline]] inline void NudgeGroup(CorrectionEntry* table, int base, UInt4 z, Int4 T,
                                              Int4 minusT) {
  constexpr int B0 = 0x10 << (4 * G), B1 = B0 << 1, B2 = B0 << 2;
  constexpr int B3 = G < 2 ? B0 << 3 : B2;
  CorrectionEntry* e0 = table + (base ^ B0);
  CorrectionEntry* e1 = table + (base ^ B1);
  CorrectionEntry* e2 = table + (base ^ B2);
  CorrectionEntry* e3 = table + (base ^ B3);
  const UInt4 wordsU = {WordOf(e0), WordOf(e1), WordOf(e2), WordOf(e3)};
  const Int4 words = (Int4)wordsU;
  const Int4 sum = words >> 16;
  const Int4 shift = words & 0xFF;
  // ((sum >> (shift - 1)) + 1) >> 1. The shift of each lane is a product
  // with 2^-(shift - 1) (exact: |sum| < 2^16) rounded down to an integer.
  const Int4 scaleBits = (128 - shift) << 23;
  const Float4 scaled = __builtin_convertvector(sum, Float4) * (Float4)scaleBits;
  const Int4 truncated = __builtin_convertvector(scaled, Int4);
  const Int4 r = truncated + (__builtin_convertvector(truncated, Float4) > scaled);
  const Int4 corr = (r + 1) >> 1;
  const UInt4 uef = z - (UInt4)corr;
  const Int4 ef = (Int4)uef;
  UInt4 t;
  int n;
  if constexpr (K == PlainQuarter) {
    t = uef + 2;
    n = 2;
  } else if constexpr (K == PlainEighth) {
    t = uef + 4;
    n = 3;
  } else {
    // 32 * sgnT(ef); the comparisons give -1 where true.
    const Int4 push = ((ef < minusT) - (ef > T)) << 5;
    t = uef + (UInt4)push;
    if constexpr (K == Quarter) {
      t = t + 2;
      n = 2;
    } else {
      static_assert(K == Eighth);
      t = t + 4;
      n = 3;
    }
  }
  const Int4 next = sum + ((Int4)t >> n);
  e0->sum = static_cast<int16_t>(next[0]);
  e1->sum = static_cast<int16_t>(next[1]);
  e2->sum = static_cast<int16_t>(next[2]);
  if constexpr (G < 2) e3->sum = static_cast<int16_t>(next[3]);
}

// The eleven entries base ^ B, one sign bit flipped each (all distinct, so
// the order of their updates does not matter).
template <Step K>
[[gnu::always_inline]] inline void NudgeSpread(CorrectionEntry* table, int base, uint32_t z,
                                               int32_t T) {
  static_assert(sizeof(CorrectionEntry) == 4);
  const UInt4 z4 = {z, z, z, z};
  const Int4 t4 = {T, T, T, T};
  const Int4 m4 = -t4;
  NudgeGroup<K, 0>(table, base, z4, t4, m4);
  NudgeGroup<K, 1>(table, base, z4, t4, m4);
  NudgeGroup<K, 2>(table, base, z4, t4, m4);
}

// Moves the entries related to I toward the target tk (or -tk where the
// signs are flipped). Their activity bits decide which neighbours exist:
// Act 0 has no lower neighbour, Act 3 no upper one (Act 1 stands for 1, 2).
template <int Act>
void Generalise(CorrectionEntry* table, int I, uint32_t tk, int32_t T) {
  const uint32_t neg = 0u - tk;
  if constexpr (Act < 3) Nudge<Half>(table[I + 1], tk, T);
  if constexpr (Act > 0) Nudge<Quarter>(table[I - 1], tk, T);
  const int M = I ^ 0x7FF0;
  Nudge<Quarter>(table[M], neg, T);
  if constexpr (Act < 3) Nudge<PlainQuarter>(table[M + 1], neg, T);
  if constexpr (Act > 0) Nudge<PlainEighth>(table[M - 1], neg, T);
  // For every sign bit B: F = I ^ B, its level-up, F + 1, F - 1 and
  // G = M ^ B. (F +- 1 = (I +- 1) ^ B: the activity bits do not carry.)
  NudgeSpread<Quarter>(table, I, tk, T);
  NudgeSpread<Eighth>(table, LevelUp(I), tk, T);
  if constexpr (Act < 3) NudgeSpread<PlainQuarter>(table, I + 1, tk, T);
  if constexpr (Act > 0) NudgeSpread<Eighth>(table, I - 1, tk, T);
  NudgeSpread<Eighth>(table, M, neg, T);
}

// Trains entry I of a stage table and moves related entries toward the same
// target tk (or -tk for entries whose signs are flipped).
void TrainStage(CorrectionEntry* table, int I, uint32_t tk, int32_t err, int32_t T,
                bool generalise) {
  CorrectionEntry& E = table[I];
  E.sum = static_cast<int16_t>(static_cast<uint32_t>(E.sum) + static_cast<uint32_t>(err));
  if (E.count != 0) {
    E.sum = static_cast<int16_t>(E.sum + 4 * SignT(err, T));
    if (err > -38 && err < 38) {
      if (E.count == 1) {
        // Counts that belong to shifts 6, 7 and 8 (a fresh entry's 2 to shift 5).
        static constexpr uint8_t CountOfShift[9] = {0, 0, 0, 0, 0, 2, 7, 46, 197};
        if (E.shift < 8) {
          ++E.shift;
          E.count = CountOfShift[E.shift];
          E.sum = static_cast<int16_t>(2 * E.sum);
        } else {
          E.count = 0;
        }
      } else {
        --E.count;
      }
    }
  }
  if (!generalise) return;
  switch (I & 3) {
    case 0: Generalise<0>(table, I, tk, T); break;
    case 3: Generalise<3>(table, I, tk, T); break;
    default: Generalise<1>(table, I, tk, T); break;
  }
}

inline int ClassOf(int symbol) { return symbol == 0 ? 0 : 2 - (symbol & 1); }

// Lends the class of a coded symbol to related coding contexts while the
// coded context is young (its increment still large).
void SmoothContexts(GradientModel& m, BucketModelTable& buckets, int symbol, int d,
                    bool laterChannel) {
  ParityModel* pm = m.block->parity;
  const int tern = m.tern;
  const int act = m.act;
  if (pm[tern].w[0] < 17) return;

  const int cls = ClassOf(symbol);
  const int ctxS = (symbol & 1) ? m.ctxNeg : m.ctxPos;
  // Adds (inc_R * mul) >> shift to R's frequency of class cl, halving R first
  // when its frequencies are large; inc_R is read after that halving.
  auto credit = [&](int R, int cl, int mul, int shift) {
    ParityModel& r = pm[R];
    if (uint32_t{r.w[1]} + r.w[2] + r.w[3] > 29696) HalveParityModel(r);
    r.w[1 + cl] = static_cast<uint16_t>(r.w[1 + cl] + ((r.w[0] * mul) >> shift));
  };
  auto train = [&](int B) {
    if (symbol != 0) TrainBucketValue(buckets, buckets.models[B], (symbol - 1) >> 1);
  };

  if (act < 15) {
    credit(tern + 1, cls, 10, 4);
    train(ctxS + 1);
  }
  if (act > 0) {
    credit(tern - 1, cls, 13, 4);
    train(ctxS - 1);
  }

  if (pm[tern].w[0] < 27) return;
  const int* dg = m.digit;
  const int mirDigit[5] = {1, 2 - dg[1], 2 - dg[2], 2 - dg[3], 2 - dg[4]};
  const int mir = (tern & 63) + 64 * mirDigit[0] + 192 * mirDigit[1] + 576 * mirDigit[2] +
                  1728 * mirDigit[3] + 5184 * mirDigit[4];
  const int mirCls = ClassOf(m.maps->codeOfResidual[static_cast<uint8_t>(-d)]);
  if (act < 15) credit(mir + 1, mirCls, 1, 2);
  if (act > 0) credit(mir - 1, mirCls, 1, 2);
  const int bucket = (ctxS >> 4) & 15;
  if (bucket < 15) train(ctxS + 16);
  if (bucket > 0) train(ctxS - 16);
  credit(mir, mirCls, 6, 4);

  if (laterChannel && pm[tern].w[0] <= 256) return;
  for (int k = 0; k < 5; ++k) {
    const int wk = TernaryWeight[k];
    auto own = [&](int j) { return tern + (j - dg[k]) * wk; };
    auto mirrored = [&](int j) { return mir + (j - mirDigit[k]) * wk; };
    if (dg[k] == 1) {
      credit(mirrored(0), mirCls, 1, 2);
      credit(own(0), cls, 3, 4);
      if (act < 15) {
        credit(own(0) + 1, cls, 1, 2);
        credit(own(2) + 1, cls, 1, 3);
      }
      if (act >= 3) credit(own(0) - 1, cls, 6, 4);
    } else {
      credit(mirrored(dg[k]), mirCls, 7, 4);
      credit(own(1), cls, 7, 4);
      if (act < 15) credit(own(1) + 1, cls, 5, 4);
      if (act > 0) credit(own(1) - 1, cls, 6, 4);
    }
  }
}

}  // namespace

void GradientUpdate(GradientModel& m, BucketModelTable& buckets, int sample, int symbol, int d,
                    bool laterChannel) {
  // Step 1: the current cell.
  PixelCell& cell = m.row[0][0];
  const int32_t X = sample * 16;
  cell.u = static_cast<int16_t>(X - cell.u);
  cell.v = static_cast<int16_t>(X);
  m.row[0][1].u = 0;
  const int act = m.act;
  const int t = (act > 4) + (act > 6) + 2 * (act > 9);
  cell.s = static_cast<uint8_t>((d < -t) + (d <= t));
  cell.m = static_cast<uint8_t>(d < 0 ? -d : d);
  cell.gW = Abs16(X - m.row[0][-1].v);
  cell.gN = Abs16(X - m.row[1][0].v);
  cell.gNW = Abs16(X - m.row[1][-1].v);
  cell.gNE = Abs16(X - m.row[1][1].v);
  cell.e = static_cast<int16_t>(static_cast<uint32_t>(X) - static_cast<uint32_t>(m.P1));
  cell.ae = Abs16(cell.e);

  // Step 2: mixing statistics of the chosen set.
  WeightSet& set = *m.chosen;
  const float Xf = static_cast<float>(X);
  const float spread = m.own - m.blend;
  set.var = set.var + 0.0001f + (spread * spread - set.var) * 0.001f;
  const float c1 = set.cov + ((Xf - m.blend) * spread - set.cov) * 0.001f;
  const float floor = 0.1f * set.var;
  set.cov = floor > c1 ? floor : std::min(c1, set.var);
  const float g = 2.0f * (1.0f - set.cov / (set.var + 576.0f));

  // Step 3: weight updates of the chosen set and of the left neighbour's set
  // (both to the same set when they are one).
  WeightSet& left = *m.setCur[-1];
  const float eo = (Xf - m.own) * 2.6f;
  const float eb = (Xf - m.blend) * g;
  // Element by element the chosen set's step comes first, also when the
  // left neighbour's set is the same set.
  const float regOwn = set.reg * 26896.0f;
  const float regLeft = left.reg * 5041.0f;
  TrainWeights(set.w, set.q, m.x, m.coef->rate, eo, 0.05f, regOwn);
  TrainWeights(left.w, left.q, m.x, m.coef->rate, eb, g * 0.013f, regLeft);
  set.count += 1;
  set.reg = set.reg + (10.0f - set.reg) * 0.0002f;
  m.setCur[0] = &set;

  // Step 4: correction stages.
  const uint32_t UX = static_cast<uint32_t>(X);
  for (int k = 0; k < CorrectionStages; ++k) {
    const uint32_t tk = UX - m.p[k];
    const int32_t err = static_cast<int32_t>(UX - m.p[k + 1]);
    TrainStage(m.block->stages[k], m.stageIndex[k], tk, err, m.threshold, m.generalise);
  }

  // Step 5: next column.
  for (PixelCell*& p : m.row) ++p;
  ++m.setCur;
  ++m.setAbove;

  // Step 6: smoothing of the coding contexts.
  SmoothContexts(m, buckets, symbol, d, laterChannel);
}

}  // namespace kwz
