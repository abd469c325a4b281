/*
 * Predicts one sample of the gradient model and leaves in the model everything its update and the
 * residual coder read afterwards. GradientPredict runs nine steps in a fixed order. Directional
 * activities (plus the image's biases when interleaved) pick a weight context and a neighbour
 * blend. A trained weight set and a blend of six neighbouring sets give the linear prediction P1.
 * Five correction stages, each indexed by activity, level and eleven sign bits, move it to p5,
 * which is rounded to 0..255. Last come the coding contexts. Order matters: the chosen set is
 * trained on m.x before FillInputs overwrites it, and PredictLinear centres m.x in place.
 */
#include "slowcoder/models/gradient_predict.h"

#include "slowcoder/models/gradient_lanes.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace kwz {

namespace {

// 32-bit wrapping arithmetic for the running predictions and the sign
// quantities of the correction stages; the sign is bit 31 of the result.
inline uint32_t W(int32_t v) { return static_cast<uint32_t>(v); }
inline uint32_t SignBit(uint32_t q) { return q >> 31; }

// Bit b of the result: the sign of q[b] (bit 31), for b = 0..11.
inline int32_t SignBits(const uint32_t (&q)[12]) {
#ifdef __SSE2__
  // The twelve words are only reinterpreted as floats: movemask copies each lane's top bit, which
  // is bit 31 whatever the float value, so no arithmetic touches them. The aligned loads need q on
  // a 16-byte boundary; CorrectBias declares its array alignas(16).
  const __m128 a = _mm_load_ps(reinterpret_cast<const float*>(q));
  const __m128 b = _mm_load_ps(reinterpret_cast<const float*>(q + 4));
  const __m128 c = _mm_load_ps(reinterpret_cast<const float*>(q + 8));
  return _mm_movemask_ps(a) | _mm_movemask_ps(b) << 4 | _mm_movemask_ps(c) << 8;
#else
  // Builds the same twelve bits one at a time.
  int32_t bits = 0;
  for (int b = 0; b < 12; ++b) bits |= static_cast<int32_t>(SignBit(q[b])) << b;
  return bits;
#endif
}

// tern(x) = (x < lo) + (x <= hi): 2 below the dead zone, 1 in it, 0 above.
inline int Tern(int32_t x, int lo, int hi) { return (x < lo) + (x <= hi); }
// Used where a context quantity becomes a 0/1 flag instead of a three-valued digit.
inline bool InZone(int32_t x, int lo, int hi) { return x >= lo && x <= hi; }

// Count of the thresholds t with t < value.
template <int N>
inline int CountBelow(const int32_t (&t)[N], int32_t value) {
  // With ascending thresholds the count is a class 0..N; for example value 30 against {11, 24, 39}
  // gives 2.
  int c = 0;
  for (int k = 0; k < N; ++k) c += t[k] < value;
  return c;
}

// activity is compared with E1 in the first stage and with q in the others; level is compared with
// the running prediction, which is in sixteenths of a sample (PredictedSample shifts it right by
// 4).
struct StageThresholds {
  int32_t activity[3];
  int32_t level[3];
};
// One row per stage; interleaved layouts use these too, except for the second and third stages.
constexpr StageThresholds PlaneStage[CorrectionStages] = {{{240, 400, 752}, {288, 720, 3536}},
                                                          {{11, 24, 39}, {240, 1024, 2400}},
                                                          {{13, 25, 58}, {688, 1216, 2464}},
                                                          {{9, 19, 37}, {592, 1568, 2896}},
                                                          {{10, 21, 39}, {368, 1952, 3056}}};
constexpr StageThresholds InterleavedStage2 = {{10, 24, 55}, {144, 1056, 2256}};
constexpr StageThresholds InterleavedStage3 = {{4, 12, 33}, {640, 1280, 2576}};

// The model's own cells: field f of the cell r rows up and col columns
// right of the current one. V and U give v and u as wrapping 32-bit values.
struct Cells {
  // Row 0 is the current row; row[r][col] reaches col columns from the current cell in the row r
  // above.
  const GradientModel& m;
  const PixelCell& c(int r, int col) const { return m.row[r][col]; }
  int32_t v(int r, int col) const { return m.row[r][col].v; }
  int32_t u(int r, int col) const { return m.row[r][col].u; }
  int32_t e(int r, int col) const { return m.row[r][col].e; }
  int32_t ae(int r, int col) const { return m.row[r][col].ae; }
  int32_t mm(int r, int col) const { return m.row[r][col].m; }
  uint32_t V(int r, int col) const { return W(v(r, col)); }
  uint32_t U(int r, int col) const { return W(u(r, col)); }
};

// A neighbour model's cells: at image positions relative to the current
// pixel (Img), or relative to its most recent cell O (Rec: Rec(r, c) is the
// cell r rows up and c columns right of O). A model that has coded the
// current pixel has moved its row pointers one cell on.
struct Other {
  const GradientModel* m;
  int imgShift;  // -1 when the model has coded the current pixel
  // Adding imgShift cancels the one-cell advance of a model that already coded this pixel, so
  // Img(0, 0) is always this pixel's column; Rec reads around row[0][-1], the cell the model wrote
  // last.
  const PixelCell& Img(int r, int c) const { return m->row[r][c + imgShift]; }
  const PixelCell& Rec(int r, int c) const { return m->row[r][c - 1]; }
};

// The two other channels' models of an interleaved position.
template <GradientLayout L>
struct Others {
  Other o1, o2;
  // Position 0 codes first, so neither other model has moved. Position 1's first neighbour (model
  // 0) has already coded the pixel. In Position2 both have, which also holds for position 3, whose
  // neighbours are models 2 and 0.
  explicit Others(const GradientNeighbours& n) : o1{n.other1, 0}, o2{n.other2, 0} {
    if constexpr (L == GradientLayout::Position1) o1.imgShift = -1;
    if constexpr (L == GradientLayout::Position2) o1.imgShift = o2.imgShift = -1;
  }
};

struct Activities {
  // Each is a weighted sum of one gradient field (gNW, gNE, gW, gN) over seven nearby cells.
  int32_t A0, A1, A2, A3;  // above-left, above-right, horizontal, vertical
  int32_t S;               // their sum
};

// The adaptation after the sample moves the entries related to index (the
// same signs but one, or all but one, flipped): 23 cache lines besides the
// entry's own, which the coding of the sample leaves time to fetch.
inline void PrefetchRelatedEntries(const CorrectionEntry* table, int index) {
  // XOR with 0x7FF0 flips all eleven sign bits (index bits 4..14). The loop flips each of those
  // bits alone and in the complement, giving 1 + 2 * 11 = 23 addresses; the loop prefetches carry
  // the write hint.
  __builtin_prefetch(table + (index ^ 0x7FF0));
  for (int b = 0x10; b <= 0x4000; b <<= 1) {
    __builtin_prefetch(table + (index ^ b), 1);
    __builtin_prefetch(table + (index ^ 0x7FF0 ^ b), 1);
  }
}

// The steps below are forced inline: the prediction is the slow coder's
// inner loop, and the steps share the model's row pointers in registers.

// Step 1: directional activities (the image's biases added when interleaved).
template <GradientLayout L>
[[gnu::always_inline]] inline
Activities DirectionalActivities(const Cells& g, const int32_t* bias) {
  // Each coefficient weights one cell's gradient; A3 counts rows 2 and 3 straight above once each
  // at 15.
  int32_t A0 = 14 * g.c(0, -2).gNW + 23 * g.c(0, -1).gNW + 20 * g.c(1, 0).gNW + 22 * g.c(1, 1).gNW +
               16 * g.c(1, 2).gNW + 12 * g.c(1, 3).gNW + 21 * g.c(2, -1).gNW;
  int32_t A1 = 19 * g.c(0, -2).gNE + 22 * g.c(0, -1).gNE + 9 * g.c(1, -1).gNE + 25 * g.c(1, 0).gNE +
               15 * g.c(1, 1).gNE + 21 * g.c(1, 2).gNE + 17 * g.c(2, -2).gNE;
  int32_t A2 = 19 * g.c(0, -2).gW + 22 * g.c(0, -1).gW + 16 * g.c(1, -1).gW + 18 * g.c(1, 0).gW +
               21 * g.c(1, 1).gW + 15 * g.c(1, 2).gW + 17 * g.c(1, 3).gW;
  int32_t A3 = 15 * (g.c(2, 0).gN + g.c(3, 0).gN) + 17 * g.c(0, -2).gN + 25 * g.c(0, -1).gN +
               19 * g.c(1, 0).gN + 23 * g.c(1, 1).gN + 14 * g.c(1, 3).gN;
  // bias is the interleaved coder's running sum: it is shifted right by 3 before each pixel and
  // grown by 32 times the last cell's gradients after each channel.
  if constexpr (L != GradientLayout::Plane) {
    A0 += bias[0];
    A1 += bias[1];
    A2 += bias[2];
    A3 += bias[3];
  }
  return {A0, A1, A2, A3, A0 + A1 + A2 + A3};
}

// Step 2: the weight context (0..1919).
[[gnu::always_inline]] inline
int WeightContext(const Cells& g, const Activities& a) {
  // h counts how many of 2, 5, 9, 17 and 43 times A3 lie below 8 * A2, giving 0..5. Example A2 =
  // 10, A3 = 10: 8 * A2 = 80 exceeds 20 and 50 but not 90, so h = 2.
  const int h = (2 * a.A3 < 8 * a.A2) + (5 * a.A3 < 8 * a.A2) + (9 * a.A3 < 8 * a.A2) +
                (17 * a.A3 < 8 * a.A2) + (43 * a.A3 < 8 * a.A2);
  const ContextThresholds& th = WeightContextThresholds[h];
  int ratio = 0;
  {
    // ratio counts the thresholds for which the scaled sum of the two left values falls below 16
    // times the four values above.
    const int32_t left = 2 * (g.v(0, -2) + g.v(0, -1));
    const int32_t up = 16 * (g.v(2, -1) + g.v(1, 1) + g.v(2, 0) + g.v(2, 2));
    for (int k = 0; k < 3; ++k) ratio += th.ratio[k] * left < up;
  }
  int slant = 0;
  // slant compares the above-left activity, scaled by each threshold, with 16 * A1.
  for (int k = 0; k < 3; ++k) slant += th.slant[k] * a.A0 < 16 * a.A1;
  const int bright = CountBelow(th.brightness, g.v(1, 0) + 2 * g.v(0, -1) + g.v(1, 1));
  const int activity = CountBelow(th.activity, a.S);
  // The fields occupy separate ranges: ratio and slant 0..3 each, bright in steps of 16, activity
  // in steps of 64, h in steps of 320.
  return 320 * h + 64 * activity + 16 * bright + 4 * slant + ratio;
}

// Step 3: the context's set; a set met before is first trained on the
// previous position's inputs (still in m.x, zero at a row start).
[[gnu::always_inline]] inline
WeightSet& ChooseSet(GradientModel& m, const Cells& g, int context) {
  // SetOfContext reports through fresh whether the context's set is new; only a set seen before is
  // trained.
  bool fresh;
  WeightSet& set = *SetOfContext(m, context, &fresh);
  m.chosen = &set;
  if (!fresh) {
    // Delayed training: m.x still holds the previous position's centred inputs and m.mean their
    // mean, and g.v(0, -1) is that position's reconstructed value, so err is the set's error
    // there, scaled by 2.1. It must run before FillInputs replaces m.x.
    const float err = (static_cast<float>(g.v(0, -1)) - (LaneDot(set.w, m.x) + m.mean)) * 2.1f;
    TrainWeights(set.w, set.q, m.x, m.coef->rate, err, 0.023f, set.reg * 7744.0f);
  }
  return set;
}

// Step 4: the 28 inputs, in integers, into m.x as floats.
template <GradientLayout L>
[[gnu::always_inline]] inline
void FillInputs(GradientModel& m, const Cells& g, const Others<L>& n) {
  // Inputs 0..15 are plane-like extrapolations of the u values; xi[2] = N - NW + W, for example.
  constexpr bool Plane = L == GradientLayout::Plane;
  auto v = [&](int r, int col) { return g.v(r, col); };
  auto u = [&](int r, int col) { return g.u(r, col); };
  int32_t xi[GradientInputs];
  xi[0] = u(1, 0);
  xi[1] = u(1, 1);
  xi[2] = u(1, 0) - u(1, -1) + u(0, -1);
  xi[3] = u(1, 0) - u(1, -2) + u(0, -2);
  xi[4] = u(1, 0) + u(1, -1) - u(2, -1);
  xi[5] = u(3, 0) - 3 * (u(2, 0) - u(1, 0));
  xi[6] = u(1, 2) - u(1, 1) + u(0, -1);
  xi[7] = u(1, 1) - u(1, -1) + u(0, -2);
  xi[8] = 2 * u(0, -1) - u(0, -2);
  xi[9] = u(1, 0) - u(1, -3) + u(0, -3);
  xi[10] = u(1, 1) + u(2, 0) - u(3, 1);
  xi[11] = u(0, -3);
  xi[12] = u(1, 0) + u(1, -2) - u(2, -2);
  xi[13] = u(1, -1) - u(1, -3) + u(0, -2);
  xi[14] = ((u(1, 0) + u(1, 2)) >> 1) + u(1, 1) - u(2, 2);
  xi[15] = u(3, 0);
  const int32_t R = u(0, 0);  // the current cell's reference (0 in a plane)
  // When the position decorrelates, the u values are relative to the reference, so R is added back
  // to give the first sixteen inputs the scale of v.
  if (!Plane && m.decorrelate) {
    for (int i = 0; i < 16; ++i) xi[i] += R;
  }
  // The plane's x[18], which position 0 uses as x[19].
  auto curvature = [&] {
    return 3 * v(1, 1) + v(2, 0) - 4 * v(2, 1) -
           ((((v(1, 2) - v(1, 0)) - (v(3, 2) - v(3, 0))) >> 1) - v(3, 1));
  };
  if constexpr (Plane) {
    xi[16] = v(1, 0) + v(1, 3) - v(2, 3);
    xi[17] = v(1, 0) - v(1, -4) + v(0, -4);
    xi[18] = curvature();
    xi[19] = v(1, 1) + v(2, -1) - v(3, 0);
    xi[20] = v(1, 0) + v(3, 1) - v(4, 1);
    xi[21] = v(1, 3);
    xi[22] = v(0, -1) + v(0, -3) - v(0, -4);
    xi[23] = v(3, 0) - v(3, -1) + v(0, -1);
    xi[24] = v(1, 0) - v(1, -5) + v(0, -5);
    xi[25] = v(4, 0);
    xi[26] = v(0, -1) + v(0, -5) - v(0, -6);
    xi[27] = v(1, -6);
  } else {
    // Img keeps the other channels' reads at image positions, whether or not those models have
    // already coded this pixel.
    const Other& o1 = n.o1;
    const Other& o2 = n.o2;
    auto v1 = [&](int r, int col) -> int32_t { return o1.Img(r, col).v; };
    auto v2 = [&](int r, int col) -> int32_t { return o2.Img(r, col).v; };
    if constexpr (L == GradientLayout::Position0) {
      xi[16] = v(0, -1) + v(0, -3) - v(0, -4);
      xi[17] = v(1, 0) - v(1, -5) + v(0, -5);
      xi[18] = v(1, 0) - v(1, -4) + v(0, -4);
      xi[19] = curvature();
      xi[20] = v1(0, -1) - v1(0, -3) + v(0, -2);
      xi[21] = v1(1, 0) - v1(2, 1) + v(1, 1);
      xi[22] = v1(1, 1) - v1(2, -1) + v(1, -2);
      xi[23] = v1(0, -1) + v1(0, -3) - v(0, -2) + 2 * (v(0, -1) - v1(0, -2));
      xi[24] = v2(0, -1) - v2(2, 0) + v(2, 1);
      xi[25] = v2(0, -1) - v2(0, -3) + v(0, -2);
      xi[26] = v2(1, 0) - v2(1, -1) + v(0, -1);
      xi[27] = v2(1, 1) - v2(2, 2) + v(1, 1);
    } else if constexpr (L == GradientLayout::Position1) {
      xi[16] = u(1, 3) + R;
      xi[17] = v1(1, 2) - v1(1, 0) + v(0, -2);
      xi[18] = v1(0, -1) - v1(1, 0) + v(1, 1);
      xi[19] = v1(1, 0) - v1(1, -1) + v(0, -1);
      xi[20] = v2(1, 1) - v2(2, 2) + v(1, 1);
      xi[21] = v2(0, -1) - v2(0, -3) + v(0, -2);
      xi[22] = v2(0, -1) - v2(1, -1) + v(1, 0);
      // The first neighbour's error at this very pixel; it has already been coded.
      xi[23] = o1.Img(0, 0).e + v(0, -2);
      // Without decorrelation the first channel's value at this pixel enters directly; with it, it
      // already enters through R, so other inputs take these four slots.
      if (!m.decorrelate) {
        xi[24] = v1(0, 0) - v1(0, -2) + v(0, -2);
        xi[25] = v1(0, 0) - v1(2, 0) + v(2, 0);
        xi[26] = v1(0, 0) + v1(2, 0) - v(2, 0) + 2 * (v(1, 0) - v1(1, 0));
        xi[27] = v1(0, 0) - v1(0, -1) - v1(1, -1) + v1(1, -2) + v(1, -1) - v(1, -2) + v(0, -1);
      } else {
        xi[24] = v(1, 0);
        xi[25] = v(0, -3);
        xi[26] = v1(0, -1) - v1(0, -2) + v(0, -1);
        xi[27] = v(0, -1) + v(0, -3) - v(0, -4);
      }
    } else {
      xi[16] = v(0, -1) + v(0, -3) - v(0, -4);
      xi[17] = v1(0, -1) - v1(0, -2) + v(0, -1);
      xi[18] = v1(1, 0) - v1(2, 1) + v(1, 1);
      xi[19] = v1(1, 2) - v1(1, 0) + v(0, -2);
      xi[20] = v1(0, -2) - v1(1, -2) + v(1, 0);
      xi[21] = v1(0, 0) - v1(1, 0) + v(1, 0);
      xi[22] = v1(0, 0) - v1(0, -2) + v(0, -2);
      xi[23] = v2(0, 0) - v2(0, -2) + v(0, -2);
      xi[24] = v2(0, 0) - v2(2, 0) + v(2, 0);
      xi[25] = v2(0, 0) + v2(0, -2) - v(0, -2) + 2 * (v(0, -1) - v2(0, -1));
      xi[26] = o2.Img(0, 0).e + v(0, -2);
      xi[27] = o1.Img(0, 0).e + v(2, 0);
    }
  }
  // The remaining steps work only on the float copy.
  for (int i = 0; i < GradientInputs; ++i) m.x[i] = static_cast<float>(xi[i]);
}

// Step 5: which neighbour mix blends the weight sets.
[[gnu::always_inline]] inline
int BlendSelector(const Activities& act) {
  // Picks the direction with the smallest scaled activity among 16 * A2, 14 * A3, 13 * A1 and 11 *
  // A0, earlier ones winning ties. Example A2 = A3 = A1 = 10, A0 = 12: 160, 140, 130, 132 give sel
  // = 2.
  const int32_t a = 16 * act.A2, b = 14 * act.A3;
  int32_t lowest = a <= b ? a : b;
  int sel = b < a ? 1 : 0;
  if (13 * act.A1 < lowest) {
    sel = 2;
    lowest = 13 * act.A1;
  }
  if (11 * act.A0 < lowest) sel = 3;
  return sel;
}

// Step 6: the fixed predictor, the neighbour blend and the own set: leaves
// the centred inputs, mean, blend, own and P1 in the model (seeding a set
// used for the first time).
[[gnu::always_inline]] inline
void PredictLinear(GradientModel& m, WeightSet& set, int sel) {
  // mean is the fixed coefficients' prediction; subtracting it from every input makes every learnt
  // weight set predict only the deviation from mean.
  const float mean = LaneDot(m.coef->base, m.x);
  m.mean = mean;
  for (int i = 0; i < GradientInputs; i += 4) Store4(m.x + i, Load4(m.x + i) - Splat4(mean));
  alignas(16) float wc[GradientInputs];
  {
    // The six sets recorded at neighbouring positions of setCur and setAbove, in the order
    // matching the six weights of a NeighbourMix row.
    const float* const k[6] = {m.setCur[-1]->w, m.setAbove[1]->w, m.setAbove[2]->w,
                               m.setCur[-2]->w, m.setAbove[0]->w, m.setCur[0]->w};
    MixWeights(wc, NeighbourMix[sel], k);
  }
  const float blend = LaneDot(wc, m.x) + mean;
  m.blend = blend;
  // A set never yet counted is seeded from the blend (weights 0.78 times the mixed ones, squares
  // 0.19 times the left set's) and contributes nothing of its own to P1.
  if (set.count == 0) {
    const WeightSet& left = *m.setCur[-1];
    for (int i = 0; i < GradientInputs; i += 4) {
      Store4(set.w + i, Splat4(0.78f) * Load4(wc + i));
      Store4(set.q + i, Splat4(0.19f) * Load4(left.q + i));
    }
    set.cov = 47.0f;
    set.var = 169.2f;
    set.reg = 1.0f;
    m.own = blend;
    m.P1 = TruncateBounded(blend);
  } else {
    const float own = mean + LaneDot(set.w, m.x);
    m.own = own;
    // The own set moves the blend by its deviation times cov / var. Example blend 1600, own 1640,
    // cov 47, var 169.2: 1600 + 40 * 47 / 169.2, about 1611.1, before TruncateBounded.
    m.P1 = TruncateBounded(blend + ((own - blend) * set.cov) / set.var);
  }
}

// Step 7, the eleven sign quantities (s[0..10]) of stage k (0-based) for the running
// prediction p; R is the current cell's reference (0 in a plane).
template <GradientLayout L>
[[gnu::always_inline]] inline
void StageSigns(int k, uint32_t p, const Cells& g, const Others<L>& n, uint32_t (&s)[12]) {
  constexpr bool Plane = L == GradientLayout::Plane;
  auto e = [&](int r, int col) { return g.e(r, col); };
  auto V = [&](int r, int col) { return g.V(r, col); };
  auto U = [&](int r, int col) { return g.U(r, col); };
  const Other& o1 = n.o1;
  const Other& o2 = n.o2;
  // RR turns a reference-relative u back into the scale of v and p.
  const uint32_t RR = W(g.u(0, 0));
  // Stage 0 uses only past errors, independent of p; the later stages compare p with neighbours,
  // and only each quantity's sign reaches the index.
  switch (k) {
    case 0:
      s[0] = W(e(0, -3));
      s[1] = W(e(0, -1));
      s[2] = W(e(0, -7) + e(0, -5) + e(0, -3) + e(1, -3));
      s[3] = W(e(0, -2) + 2 * e(0, -4) + e(3, 0));
      s[4] = W(e(0, -1) + e(1, -1) + e(1, 0) + e(1, 1));
      if constexpr (Plane) {
        s[5] = W(e(0, -7));
        s[6] = W(e(0, -5));
        s[7] = W(e(0, -4));
        s[8] = W(e(0, -6) + e(0, -4));
        s[9] = W(e(0, -8) + e(0, -4) + e(2, 0) + e(2, 1));
        s[10] = W(e(0, -5) + e(0, -7) + e(0, -3) + e(1, 3));
      } else {
        s[5] = W(e(0, -2));
        s[6] = W(o1.Rec(0, 0).e + o1.Rec(0, -2).e);
        s[7] = W(o2.Rec(0, 0).e + o2.Rec(0, -2).e);
        s[8] = W(o1.Rec(0, -1).e);
        s[9] = W(o2.Rec(0, 0).e);
        s[10] = W(o2.Rec(0, -1).e);
      }
      break;
    case 1:
      if constexpr (Plane) {
        s[0] = p - V(0, -5);
        s[1] = p - V(4, -3);
        s[2] = p - V(4, 2);
        s[3] = p - V(4, 4);
        s[4] = p - V(1, 5);
        s[5] = (p - V(0, -2)) + (V(1, 0) - V(1, 2));
        s[6] = (p - V(1, -1)) + (V(4, -1) - V(3, 0));
        s[7] = (p - V(2, 1)) + (V(4, 3) - V(2, 2));
        s[8] = (p - V(0, -3)) + (V(1, 2) - V(1, 5));
        s[9] = (p - V(0, -3)) + (V(1, -5) - V(1, -2));
        s[10] = (p - V(1, 4)) + (V(4, 4) - V(3, 0));
      } else {
        auto OU1 = [&](int r, int col) { return W(o1.Rec(r, col).u); };
        auto OU2 = [&](int r, int col) { return W(o2.Rec(r, col).u); };
        s[0] = V(0, -5) - p;
        s[1] = V(4, 4) - p;
        s[2] = V(1, 5) - p;
        s[3] = OU1(0, 0) - OU1(1, 2) - p + U(1, 2) + RR;
        s[4] = OU1(0, 0) - OU1(2, -1) - p + U(2, -1) + RR;
        s[5] = OU2(0, 0) - OU2(0, -1) - p + U(0, -1) + RR;
        s[6] = OU2(1, 2) - OU2(2, 2) - p + U(1, 0) + RR;
        s[7] = U(0, -5) - p + RR;
        s[8] = (U(0, -3) - p + RR) - (U(1, 2) - U(1, 5));
        s[9] = OU1(1, 0) + OU1(2, 0) - 2 * OU1(0, 0);
        s[10] = W(o1.Rec(0, 0).v) - W(o1.Rec(0, -1).v) - p + V(0, -1);
      }
      break;
    case 2:
      if constexpr (Plane) {
        s[0] = p - V(0, -2);
        s[1] = p - V(3, -2);
        s[2] = p - V(4, 0);
        s[3] = V(3, 1) - p;
        s[4] = p - V(4, 3);
        s[5] = p - 2 * V(0, -1) + V(0, -2);
        s[6] = (V(3, 0) - V(1, 0)) + (p - V(2, 0));
        s[7] = (p - V(2, 0)) + (V(3, 1) - V(1, 1));
        s[8] = (p - V(1, 3)) + (V(3, 2) - V(2, -1));
        s[9] = V(4, 0) + p - V(2, -2) - V(2, 2);
        s[10] = 3 * (V(2, 0) - V(1, 0)) + p - V(3, 0);
      } else {
        auto OV1 = [&](int r, int col) { return W(o1.Rec(r, col).v); };
        auto OV2 = [&](int r, int col) { return W(o2.Rec(r, col).v); };
        // Its sign bit is set when the second neighbour's value at its latest cell exceeds 208.
        s[0] = 208u - OV2(0, 0);
        s[1] = V(0, -2) - p;
        s[2] = V(2, 0) - p;
        s[3] = 2 * V(0, -1) - V(0, -2) - p;
        s[4] = 2 * V(1, 0) - V(2, 0) - p;
        s[5] = 2 * U(0, -1) - U(0, -2) - p + RR;
        s[6] = V(1, -1) - OV1(1, -1) + OV1(0, 0) - p;
        s[7] = V(2, 0) - OV1(2, 0) + OV1(0, 0) - p;
        s[8] = V(2, 0) - OV2(2, 0) + OV2(0, 0) - p;
        s[9] = U(0, -1) - p + RR - (U(1, 0) - U(1, 1));
        s[10] = U(1, -1) - p + RR - (U(2, 0) - U(1, 1));
      }
      break;
    case 3:
      s[0] = p - V(0, -3);
      s[1] = p - U(0, -1) - RR;
      s[2] = 2 * p - U(1, 0) - RR - V(1, 0);
      s[3] = p - V(3, 0);
      s[4] = p - RR - U(2, 1);
      s[5] = p - V(1, 3);
      s[6] = (p - U(1, 0)) + (U(1, -2) - V(0, -2));
      s[7] = 2 * V(1, 1) - p - V(2, 2);
      s[8] = (p - V(1, -1)) + (V(2, -3) - V(1, -2));
      // The halving shifts the 32-bit sum as an unsigned number.
      s[9] = (p - RR) + U(2, 1) - ((U(1, 0) + U(1, -1) + U(1, 2) + U(1, 1)) >> 1);
      s[10] = (p - V(0, -3)) + 3 * (V(0, -2) - V(0, -1));
      break;
    default:
      s[0] = p - U(0, -4) - RR;
      s[1] = p - RR - U(1, -2);
      s[2] = p - RR - U(1, 4);
      s[3] = (p - V(0, -1)) - (V(1, 0) - V(1, -1));
      s[4] = p - RR + U(2, 0) - 2 * U(1, 0);
      s[5] = p - 2 * V(1, -1) + V(2, -2);
      s[6] = V(3, 0) + p - RR - U(2, -1) - V(1, 1);
      s[7] = p - U(0, -3) - RR - V(1, 0) + V(1, -3);
      s[8] = p - 2 * U(0, -2) - RR + U(0, -4);
      s[9] = V(3, 0) + p - V(0, -2) - RR - U(3, 2);
      s[10] = p - ((V(1, -1) + V(1, 1) + 2 * V(1, 0)) >> 2);
      break;
  }
}

// Step 7: the five bias-correction stages on the running prediction, from
// P1; leaves p0..p5 and the stage indices in the model and returns p5.
template <GradientLayout L>
[[gnu::always_inline]] inline
uint32_t CorrectBias(GradientModel& m, const Cells& g, const Others<L>& n,
                              const Activities& a) {
  constexpr bool Plane = L == GradientLayout::Plane;
  // The immediate up and left absolute errors drive q, the activity of stages 1 to 4.
  const int32_t aeLeftUp = g.ae(1, 0) + g.ae(0, -1);
  int32_t E1 = 2 * g.ae(0, -1) + g.ae(0, -2) + g.ae(0, -3) + g.ae(0, -4) + g.ae(1, -1) +
               g.ae(1, 3) + g.ae(1, 0);
  if constexpr (!Plane) E1 += (n.o1.Rec(0, 0).ae + n.o2.Rec(0, 0).ae) >> 1;
  // Example A1 = 4096, aeLeftUp = 8: (4096 + 4096) >> 13 = 1.
  const int32_t q = (a.A1 + 512 * aeLeftUp) >> 13;

  uint32_t pk = W(m.P1);
  m.p[0] = pk;
  for (int k = 0; k < CorrectionStages; ++k) {
    const StageThresholds* st = &PlaneStage[k];
    if constexpr (!Plane) {
      if (k == 1) st = &InterleavedStage2;
      if (k == 2) st = &InterleavedStage3;
    }
    const int32_t actValue = k == 0 ? E1 : q;
    const int actCount = CountBelow(st->activity, actValue);
    const int32_t ps = static_cast<int32_t>(pk);
    // Example stage 0 with p = 1000: above 288 and 720 but not 3536, so level = 2.
    const int level = (ps > st->level[0]) + (ps > st->level[1]) + (ps > st->level[2]);
    alignas(16) uint32_t s[12];
    StageSigns<L>(k, pk, g, n, s);
    // The twelfth lane is cleared so index bit 15 stays 0 and the index stays below 32768.
    s[11] = 0;
    // Index bits 0-1 activity, 2-3 level, 4-14 the signs (first listed at bit 4).
    const int32_t index = actCount | level << 2 | SignBits(s) << 4;
    m.stageIndex[k] = index;
    const CorrectionEntry* table = m.block->stages[k];
    // Prefetching happens only when m.generalise is set.
    if (m.generalise) PrefetchRelatedEntries(table, index);
    const CorrectionEntry& entry = table[index];
    // Rounds sum / 2^shift to nearest, which requires shift at least 1. Example sum = 100, shift =
    // 3: (100 + 4) >> 3 = 13.
    const int32_t kk = (entry.sum + (1 << (entry.shift - 1))) >> entry.shift;
    // Wrapping addition; p[0..5] keep every step for the update.
    pk = pk + W(kk);
    m.p[k + 1] = pk;
  }
  return pk;
}

// Step 8: the predicted sample, 0..255.
[[gnu::always_inline]] inline
int PredictedSample(uint32_t p5) {
  // Example p5 = 1608 (100.5 sixteenths-scaled): (1608 + 7) >> 4 = 100, so halves round down;
  // negative results clamp to 0 and large ones to 255.
  int32_t P = static_cast<int32_t>(p5 + 7u) >> 4;
  return P < 0 ? 0 : (P > 255 ? 255 : P);
}

// Step 9: the coding contexts of the residual: activity class, magnitude
// contexts, ternary digits and ternary context.
template <GradientLayout L>
[[gnu::always_inline]] inline
void CodingContexts(GradientModel& m, const Cells& g, const Others<L>& n, uint32_t pk,
                             int P) {
  constexpr bool Plane = L == GradientLayout::Plane;
  auto mm = [&](int r, int col) { return g.mm(r, col); };
  const int32_t p5 = static_cast<int32_t>(pk);
  // A weighted sum of the residual magnitudes m over up to eight cells left and four rows up,
  // nearest cells weighted most.
  int32_t Sm = mm(2, -3) + mm(2, -2) + mm(2, 3) + mm(2, 4) + mm(2, 5) + mm(4, -2) + mm(3, -2) +
               mm(3, -1) + mm(3, 1) + mm(3, 2) + mm(0, -5) + mm(0, -4) + mm(4, -1) + mm(4, 0) +
               mm(4, 1) + mm(4, 2) + mm(0, -8) + mm(0, -7) + mm(0, -6) + mm(1, -4) + mm(1, -3) +
               mm(1, 4) + mm(1, 5) + 8 * mm(0, -1) + 7 * mm(1, 0) + 6 * mm(1, 1) +
               3 * (mm(2, 1) + mm(1, 2)) + 4 * (mm(2, 0) + mm(0, -2) + mm(1, -1)) +
               2 * (mm(2, 2) + mm(2, -1) + mm(3, 0) + mm(0, -3) + mm(1, 3) + mm(1, -2));
  if constexpr (!Plane) {
    const Other& o1 = n.o1;
    const Other& o2 = n.o2;
    Sm += o1.Rec(1, 0).m + o2.Rec(1, 0).m + 4 * (o1.Rec(0, 0).m + o2.Rec(0, 0).m) +
          2 * (o1.Rec(0, -1).m + o2.Rec(0, -1).m);
  }
  // Sm >> 3 indexes ActivityClassOf only below 960, that is indices 0..119; larger sums take class
  // 15.
  const int act = Sm < 960 ? ActivityClassOf[Sm >> 3] : 15;
  m.act = act;
  // P + 4 with P up to 255 needs bucketBase to hold at least 260 entries.
  m.ctxPos = m.bucketBase[P + 4] + act;
  m.ctxNeg = m.bucketBase[P] + act;

  const int lo = m.lo, hi = m.hi;
  // 2 when p5 < 272, 1 when p5 < 1840, else 0.
  const int a = (p5 < 272) + (p5 < 1840);
  // Whether the prediction lies below, within or above the dead zone lo..hi around the value
  // above, and around the left value.
  const int b = Tern(static_cast<int32_t>(pk - W(g.v(1, 0))), lo, hi);
  const int cc = Tern(static_cast<int32_t>(pk - W(g.v(0, -1))), lo, hi);
  int d = g.c(1, 0).s;
  int e2 = g.c(0, -1).s;
  int32_t V = mm(0, 0) + mm(1, 0) + mm(2, 0) + mm(3, 0) + mm(4, 0);  // mm(0, 0) is m[5,0]
  int32_t Hs = mm(0, -1) + mm(0, -2) + mm(0, -3) + mm(0, -4) + mm(0, -5);
  if constexpr (!Plane) {
    const Other& o1 = n.o1;
    const Other& o2 = n.o2;
    const int32_t R = g.u(0, 0);
    const PixelCell& O1 = o1.Rec(0, 0);
    const PixelCell& O2 = o2.Rec(0, 0);
    Hs = mm(0, -1) + mm(0, -2) + O1.m + O2.m + o1.Rec(0, -1).m + o1.Rec(0, -2).m +
         o2.Rec(0, -1).m + o2.Rec(0, -2).m;
    if (!m.decorrelate) {
      V = mm(1, 0) + mm(2, 0) + O1.m + O2.m + o1.Rec(1, 0).m + o2.Rec(1, 0).m + o1.Rec(2, 0).m +
          o2.Rec(2, 0).m;
    } else {
      // With decorrelation V becomes a flag: 1 when the prediction, taken relative to the
      // reference, lies within the dead zone of the above or the left u.
      V = InZone(static_cast<int32_t>(pk - W(g.u(1, 0)) - W(R)), lo, hi) ||
          InZone(static_cast<int32_t>(pk - W(g.u(0, -1)) - W(R)), lo, hi);
    }
    if constexpr (L == GradientLayout::Position1) {
      // Positions 1 and 2 take their last two digits from a channel already coded at this pixel
      // instead of from their own sign fields.
      d = Tern(O1.v - o1.Rec(1, 0).v, lo, hi);
      e2 = Tern(O1.v - o1.Rec(0, -1).v, lo, hi);
    } else if constexpr (L == GradientLayout::Position2) {
      d = Tern(O2.v - o2.Rec(1, 0).v, lo, hi);
      e2 = Tern(O2.v - o2.Rec(0, -1).v, lo, hi);
      Hs = InZone(O1.v - o1.Rec(1, 0).v, lo, hi) || InZone(O1.v - o1.Rec(0, -1).v, lo, hi);
    }
  }
  m.digit[0] = a;
  m.digit[1] = b;
  m.digit[2] = cc;
  m.digit[3] = d;
  m.digit[4] = e2;
  // act takes 0..15, the two zero flags 16 and 32, and the five digits count in base 3 from 64;
  // the largest value, 15551, bounds the parity table.
  m.tern = act + 16 * (Hs == 0) + 32 * (V == 0) + 64 * a + 192 * b + 576 * cc + 1728 * d + 5184 * e2;
}

}  // namespace

// The steps share the model's row pointers and must run in this order; on return ctxPos, ctxNeg,
// tern, digit, act, p, stageIndex and the chosen set are ready for coding and GradientUpdate.
template <GradientLayout L>
int GradientPredict(GradientModel& m, const GradientNeighbours& n) {
  const Cells g{m};
  const Others<L> others(n);
  const Activities a = DirectionalActivities<L>(g, n.bias);
  WeightSet& set = ChooseSet(m, g, WeightContext(g, a));
  FillInputs<L>(m, g, others);
  PredictLinear(m, set, BlendSelector(a));
  const uint32_t p5 = CorrectBias<L>(m, g, others, a);
  const int P = PredictedSample(p5);
  CodingContexts<L>(m, g, others, p5, P);
  return P;
}

// One instantiation per layout; the interleaved coder also predicts position 3 with Position2.
template int GradientPredict<GradientLayout::Plane>(GradientModel&, const GradientNeighbours&);
template int GradientPredict<GradientLayout::Position0>(GradientModel&, const GradientNeighbours&);
template int GradientPredict<GradientLayout::Position1>(GradientModel&, const GradientNeighbours&);
template int GradientPredict<GradientLayout::Position2>(GradientModel&, const GradientNeighbours&);

}  // namespace kwz
