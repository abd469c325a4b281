#include "slowcoder/models/correction_spread.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KWZ_SPREAD_ROWS 1
#endif

namespace kwz {

namespace {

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
constexpr int LevelUp(int j) {
  constexpr int Up[4] = {1, 2, 3, 2};
  return (j & ~0xC) | Up[(j >> 2) & 3] << 2;
}

// Casts between these vector types (and Float4) keep the bits.
typedef int32_t Int4 __attribute__((vector_size(16)));
typedef uint32_t UInt4 __attribute__((vector_size(16)));
typedef float Float4 __attribute__((vector_size(16)));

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

// The eleven entries base ^ B, one sign bit flipped each.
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

// The entries related to I, by their kind. The activity bits of I decide
// which neighbours exist: Act 0 has no lower neighbour, Act 3 no upper one
// (Act 1 stands for 1, 2).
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

#ifdef KWZ_SPREAD_ROWS

// The same entries as Generalise, eight lanes at a time. The four entries
// of one sign pattern and level (activities 0..3) are a row of 16 aligned
// bytes: the rows of I ^ B (F, F + 1, F - 1), of I and of I ^ 0x7FF0 are
// read and written whole, two to a vector; the level-ups of I ^ B and the
// entries I ^ 0x7FF0 ^ B (one lane of a row each) are read and written one
// by one, eight to a vector at activities 1 and 2, in the free lanes of the
// rows of I ^ B at activities 0 and 3 (PackedRows). Each lane has its target (tk, or -tk where
// negate is -1) and its step (z - correction + round + (push & 32 sgnT))
// >> shift, or none where enable is 0; the roles of the lanes depend only on
// the activity of I.
struct RowLanes {
  alignas(32) int32_t negate[8] = {};
  alignas(32) int32_t push[8] = {};
  alignas(32) int32_t round[8] = {};
  alignas(32) int32_t shift[8] = {};
  alignas(32) int32_t enable[8] = {};
};

// What a row holds for the generalisation of I.
enum class Row { Flip, FlipPacked, LevelUp, FlipAll, Own, Mirror, None };

struct SpreadRows {
  RowLanes flips;       // the rows of I ^ B and I ^ B'
  RowLanes packed;      // the same with two single entries in their free lanes
  RowLanes packedAndOwn;  // the row of I ^ 0x4000 so, and the row of I
  RowLanes flipAndOwn;  // the rows of I ^ 0x4000 and of I
  RowLanes mirror;      // the row of I ^ 0x7FF0 (the upper half unused)
  RowLanes levelUps;    // eight single entries: level-ups of I ^ B
  RowLanes flipAlls;    // eight single entries I ^ 0x7FF0 ^ B
  RowLanes mixed;       // three of each, two lanes unused
};

// Lane k holds activity j of a row of the given role, for the activity act of I.
constexpr void SetLane(RowLanes& l, int k, Row role, int j, int act) {
  bool on = true, negate = false;
  Step step = Half;
  switch (role) {
    case Row::Flip:  // F = I ^ B, F + 1, F - 1
      if (j == act) step = Quarter;
      else if (j == act + 1) step = PlainQuarter;
      else if (j == act - 1) step = Eighth;
      else on = false;
      break;
    case Row::FlipPacked:  // as Flip; at activity 0 (3) the lanes 2, 3 (0, 1) are free and
                           // hold the level-up of F and G = M ^ B
      if (j == act) step = Quarter;
      else if (j == act + 1) step = PlainQuarter;
      else if (j == act - 1) step = Eighth;
      else {
        step = Eighth;
        negate = j == (act == 0 ? 3 : 1);
      }
      break;
    case Row::Own:  // I + 1, I - 1
      if (j == act + 1) step = Half;
      else if (j == act - 1) step = Quarter;
      else on = false;
      break;
    case Row::Mirror:  // M = I ^ 0x7FF0, M + 1, M - 1
      negate = true;
      if (j == act) step = Quarter;
      else if (j == act + 1) step = PlainQuarter;
      else if (j == act - 1) step = PlainEighth;
      else on = false;
      break;
    case Row::LevelUp:
      step = Eighth;
      on = j == act;
      break;
    case Row::FlipAll:  // G = M ^ B
      negate = true;
      step = Eighth;
      on = j == act;
      break;
    case Row::None:
      on = false;
      break;
  }
  const int n = step == Half ? 1 : (step == Quarter || step == PlainQuarter ? 2 : 3);
  l.negate[k] = negate ? -1 : 0;
  l.push[k] = step == Half || step == Quarter || step == Eighth ? -1 : 0;
  l.round[k] = on ? 1 << (n - 1) : 0;
  l.shift[k] = n;
  l.enable[k] = on ? -1 : 0;
}

constexpr void SetHalf(RowLanes& l, int half, Row role, int act) {
  for (int j = 0; j < 4; ++j) SetLane(l, 4 * half + j, role, j, act);
}

// Lane k holds a single entry of the given role.
constexpr void SetLane(RowLanes& l, int k, Row role) { SetLane(l, k, role, 0, 0); }

constexpr SpreadRows MakeRows(int act) {
  SpreadRows r;
  SetHalf(r.flips, 0, Row::Flip, act);
  SetHalf(r.flips, 1, Row::Flip, act);
  SetHalf(r.flipAndOwn, 0, Row::Flip, act);
  SetHalf(r.flipAndOwn, 1, Row::Own, act);
  if (act == 0 || act == 3) {
    SetHalf(r.packed, 0, Row::FlipPacked, act);
    SetHalf(r.packed, 1, Row::FlipPacked, act);
    SetHalf(r.packedAndOwn, 0, Row::FlipPacked, act);
    SetHalf(r.packedAndOwn, 1, Row::Own, act);
  }
  SetHalf(r.mirror, 0, Row::Mirror, act);
  SetHalf(r.mirror, 1, Row::None, act);
  // A single entry is the lane act of its row: one lane per entry here.
  for (int k = 0; k < 8; ++k) {
    SetLane(r.levelUps, k, Row::LevelUp);
    SetLane(r.flipAlls, k, Row::FlipAll);
    SetLane(r.mixed, k, k < 3 ? Row::LevelUp : (k < 6 ? Row::FlipAll : Row::None));
  }
  return r;
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i Lanes(const int32_t* p) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

// Eight words nudged lane by lane with the arithmetic of Nudge.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i Nudged(__m256i w, const RowLanes& l,
                                                                  __m256i target, __m256i above,
                                                                  __m256i below) {
  const __m256i one = _mm256_set1_epi32(1);
  // shift | count << 8 | sum << 16; correction (sum + 2^(shift-1)) >> shift.
  const __m256i sum = _mm256_srai_epi32(w, 16);
  const __m256i sh = _mm256_and_si256(w, _mm256_set1_epi32(0xFF));
  const __m256i half = _mm256_sllv_epi32(one, _mm256_sub_epi32(sh, one));
  const __m256i corr = _mm256_srav_epi32(_mm256_add_epi32(sum, half), sh);
  const __m256i neg = Lanes(l.negate);
  const __m256i z = _mm256_sub_epi32(_mm256_xor_si256(target, neg), neg);
  const __m256i ef = _mm256_sub_epi32(z, corr);
  // 32 sgnT(ef); the comparisons give -1 where true.
  const __m256i sgn =
      _mm256_sub_epi32(_mm256_cmpgt_epi32(below, ef), _mm256_cmpgt_epi32(ef, above));
  const __m256i push = _mm256_and_si256(_mm256_slli_epi32(sgn, 5), Lanes(l.push));
  const __m256i t = _mm256_add_epi32(_mm256_add_epi32(ef, push), Lanes(l.round));
  const __m256i step = _mm256_and_si256(_mm256_srav_epi32(t, Lanes(l.shift)), Lanes(l.enable));
  // The sum is the word's upper half: adding step << 16 wraps it as int16.
  return _mm256_add_epi32(w, _mm256_slli_epi32(step, 16));
}

// The rows of lo and hi (16 aligned bytes each) nudged; the upper row is
// written back only when Both.
template <bool Both>
[[gnu::target("avx2"), gnu::always_inline]] inline void NudgeRows(CorrectionEntry* lo,
                                                                  CorrectionEntry* hi,
                                                                  const RowLanes& l,
                                                                  __m256i target, __m256i above,
                                                                  __m256i below) {
  const __m256i w = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
  const __m256i next = Nudged(w, l, target, above, below);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lo), _mm256_castsi256_si128(next));
  if constexpr (Both) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hi), _mm256_extracti128_si256(next, 1));
  }
}

[[gnu::target("avx2"), gnu::always_inline]] inline int WordAt(const CorrectionEntry* table,
                                                              uint32_t j) {
  int word;
  std::memcpy(&word, table + j, 4);
  return word;
}

// N single entries (N <= 8; the lanes past N repeat entry 0 and are not
// written) read one by one, nudged together, written back one by one.
template <int N>
[[gnu::target("avx2"), gnu::always_inline]] inline void NudgeEntries(CorrectionEntry* table,
                                                                     const uint32_t (&at)[8],
                                                                     const RowLanes& l,
                                                                     __m256i target, __m256i above,
                                                                     __m256i below) {
  const __m256i w = _mm256_setr_epi32(
      WordAt(table, at[0]), WordAt(table, at[1]), WordAt(table, at[2]), WordAt(table, at[3]),
      WordAt(table, at[4]), WordAt(table, at[5]), WordAt(table, N > 6 ? at[6] : at[0]),
      WordAt(table, N > 7 ? at[7] : at[0]));
  alignas(32) int next[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(next), Nudged(w, l, target, above, below));
  for (int k = 0; k < N; ++k) std::memcpy(table + at[k], next + k, 4);
}

// At activity 0 (3) a row of F = I ^ B has two free lanes, 2 and 3 (0 and
// 1): they carry the level-up of F and G = I ^ 0x7FF0 ^ B, read into them
// and written from them; the row itself goes back with its own words there.
template <int Act>
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i Packed(const CorrectionEntry* table,
                                                                 __m128i row, uint32_t up, uint32_t all) {
  constexpr int Free = Act == 0 ? 2 : 0;
  row = _mm_insert_epi32(row, WordAt(table, up), Free);
  return _mm_insert_epi32(row, WordAt(table, all), Free + 1);
}

template <int Act>
[[gnu::target("avx2"), gnu::always_inline]] inline void Unpack(CorrectionEntry* table,
                                                               CorrectionEntry* at, __m128i row,
                                                               __m128i next, uint32_t up, uint32_t all) {
  constexpr int Free = Act == 0 ? 2 : 0;
  const int u = _mm_extract_epi32(next, Free);
  const int a = _mm_extract_epi32(next, Free + 1);
  std::memcpy(table + up, &u, 4);
  std::memcpy(table + all, &a, 4);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_blend_epi32(next, row, 3 << Free));
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m128i RowAt(const CorrectionEntry* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// Activities 0 and 3: seven vectors, no single entries left.
template <int Act>
[[gnu::target("avx2")]] void PackedRows(CorrectionEntry* table, int I, uint32_t tk, int32_t T) {
  static constexpr SpreadRows P = MakeRows(Act);
  const __m256i target = _mm256_set1_epi32(static_cast<int32_t>(tk));
  const __m256i above = _mm256_set1_epi32(T);
  const __m256i below = _mm256_set1_epi32(-T);
  auto row = [table](uint32_t j) { return table + (j & ~3u); };
  const uint32_t i = static_cast<uint32_t>(I);
  const uint32_t M = i ^ 0x7FF0;
  const uint32_t up = static_cast<uint32_t>(LevelUp(I));
#pragma GCC unroll 5
  for (uint32_t b = 0x10; b < 0x4000; b <<= 2) {
    CorrectionEntry* at0 = row(i ^ b);
    CorrectionEntry* at1 = row(i ^ (b << 1));
    const __m128i r0 = RowAt(at0), r1 = RowAt(at1);
    const __m256i w =
        _mm256_inserti128_si256(_mm256_castsi128_si256(Packed<Act>(table, r0, up ^ b, M ^ b)),
                                Packed<Act>(table, r1, up ^ (b << 1), M ^ (b << 1)), 1);
    const __m256i next = Nudged(w, P.packed, target, above, below);
    Unpack<Act>(table, at0, r0, _mm256_castsi256_si128(next), up ^ b, M ^ b);
    Unpack<Act>(table, at1, r1, _mm256_extracti128_si256(next, 1), up ^ (b << 1), M ^ (b << 1));
  }
  {
    CorrectionEntry* at0 = row(i ^ 0x4000);
    CorrectionEntry* at1 = row(i);
    const __m128i r0 = RowAt(at0);
    const __m256i w = _mm256_inserti128_si256(
        _mm256_castsi128_si256(Packed<Act>(table, r0, up ^ 0x4000, M ^ 0x4000)), RowAt(at1), 1);
    const __m256i next = Nudged(w, P.packedAndOwn, target, above, below);
    Unpack<Act>(table, at0, r0, _mm256_castsi256_si128(next), up ^ 0x4000, M ^ 0x4000);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at1), _mm256_extracti128_si256(next, 1));
  }
  NudgeRows<false>(row(M), row(M), P.mirror, target, above, below);
}

template <int Act>
[[gnu::target("avx2")]] void Rows(CorrectionEntry* table, int I, uint32_t tk, int32_t T) {
  static constexpr SpreadRows P = MakeRows(Act);
  const __m256i target = _mm256_set1_epi32(static_cast<int32_t>(tk));
  const __m256i above = _mm256_set1_epi32(T);
  const __m256i below = _mm256_set1_epi32(-T);
  auto row = [table](uint32_t j) { return table + (j & ~3u); };
  const uint32_t i = static_cast<uint32_t>(I);
  const uint32_t M = i ^ 0x7FF0;
  const uint32_t up = static_cast<uint32_t>(LevelUp(I));
#pragma GCC unroll 5
  for (uint32_t b = 0x10; b < 0x4000; b <<= 2) {
    NudgeRows<true>(row(i ^ b), row(i ^ (b << 1)), P.flips, target, above, below);
  }
  NudgeRows<true>(row(i ^ 0x4000), row(i), P.flipAndOwn, target, above, below);
  NudgeRows<false>(row(M), row(M), P.mirror, target, above, below);
  // The level-ups of I ^ B and the entries M ^ B: one lane of a row each.
  const uint32_t ups[8] = {up ^ 0x10, up ^ 0x20, up ^ 0x40, up ^ 0x80,
                      up ^ 0x100, up ^ 0x200, up ^ 0x400, up ^ 0x800};
  NudgeEntries<8>(table, ups, P.levelUps, target, above, below);
  const uint32_t alls[8] = {M ^ 0x10, M ^ 0x20, M ^ 0x40, M ^ 0x80,
                       M ^ 0x100, M ^ 0x200, M ^ 0x400, M ^ 0x800};
  NudgeEntries<8>(table, alls, P.flipAlls, target, above, below);
  const uint32_t rest[8] = {up ^ 0x1000, up ^ 0x2000, up ^ 0x4000, M ^ 0x1000,
                       M ^ 0x2000, M ^ 0x4000, 0, 0};
  NudgeEntries<6>(table, rest, P.mixed, target, above, below);
}

#endif

}  // namespace

void SpreadCorrectionPortable(CorrectionEntry* table, int I, uint32_t tk, int32_t T) {
  switch (I & 3) {
    case 0: Generalise<0>(table, I, tk, T); break;
    case 3: Generalise<3>(table, I, tk, T); break;
    default: Generalise<1>(table, I, tk, T); break;
  }
}

bool SpreadRowsAvailable() {
#ifdef KWZ_SPREAD_ROWS
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

void SpreadCorrectionRows(CorrectionEntry* table, int I, uint32_t tk, int32_t T) {
#ifdef KWZ_SPREAD_ROWS
  switch (I & 3) {
    case 0: PackedRows<0>(table, I, tk, T); break;
    case 1: Rows<1>(table, I, tk, T); break;
    case 2: Rows<2>(table, I, tk, T); break;
    default: PackedRows<3>(table, I, tk, T); break;
  }
#else
  SpreadCorrectionPortable(table, I, tk, T);
#endif
}

void SpreadCorrection(CorrectionEntry* table, int I, uint32_t tk, int32_t T) {
  if (SpreadRowsAvailable()) {
    SpreadCorrectionRows(table, I, tk, T);
  } else {
    SpreadCorrectionPortable(table, I, tk, T);
  }
}

}  // namespace kwz
