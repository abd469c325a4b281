#include "slowcoder/models/gradient_update.h"

#include <algorithm>

#include "slowcoder/models/correction_spread.h"
#include "slowcoder/models/gradient_lanes.h"

namespace kwz {

namespace {

inline int16_t Abs16(int32_t v) { return static_cast<int16_t>(v < 0 ? -v : v); }

// sgnT(z): 1 above T, -1 below -T, else 0.
inline int32_t SignT(int32_t z, int32_t T) { return (z > T) - (z < -T); }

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
  if (generalise) SpreadCorrection(table, I, tk, T);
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
