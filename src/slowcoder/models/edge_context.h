// Prediction and coding context of one sample of the edge model, from the
// model's own row buffers and, in an interleaved image, from the models of
// the one or two channel positions coded just before at the same pixel.
//
// Neighbours: f[r,c] is the cell r rows up and c columns right; W = v[0,-1],
// N = v[1,0], NW = v[1,-1], NE = v[1,+1], NEE = v[1,+2], WW = v[0,-2],
// NN = v[2,0].
#pragma once

#include <cstdint>

#include "slowcoder/models/edge_credit.h"
#include "slowcoder/models/edge_model.h"
#include "slowcoder/models/edge_tables.h"

namespace kwz::edge {

// What another channel's model offers at the current pixel, which it has
// already coded: its sample x, left and upper samples, prediction and m.
struct OtherSample {
  int x, w, n, p, m;
};

inline OtherSample OtherAt(const Model& o, uint32_t col) {
  const Cell* c0 = o.rows.row(0) + col;
  return {c0[0].v, c0[-1].v, o.rows.row(1)[col].v, o.prediction, c0[0].m};
}

struct SampleContext {
  int prediction;
  CodedContext coded;  // ctx, digits, escape context (symbols filled later)
};

// Others = 0 (a plane or position 0), 1 (position 1) or 2 (positions 2, 3).
template <int Others>
inline SampleContext FormContext(const Model& md, uint32_t col, const OtherSample& o1,
                                 const OtherSample& o2) {
  const Cell* c0 = md.rows.row(0) + col;
  const Cell* c1 = md.rows.row(1) + col;
  const Cell* c2 = md.rows.row(2) + col;
  const Cell* c3 = md.rows.row(3) + col;
  const Cell* c4 = md.rows.row(4) + col;

  const int w = c0[-1].v, ww = c0[-2].v, www = c0[-3].v;
  const int n = c1[0].v, nw = c1[-1].v, ne = c1[1].v, nee = c1[2].v;
  const int nn = c2[0].v;
  const int p = MedianPredict(w, n, nw);

  int sum = 6 * c0[-1].m + 4 * (c0[-2].m + c1[0].m) + 3 * (c2[0].m + c1[1].m) +
            2 * (c0[-4].m + c1[2].m + c2[2].m) + c0[-3].m + c1[-1].m;
  if constexpr (Others == 0) {
    sum += c4[2].m + c1[3].m + c2[-2].m + c4[0].m;
  } else if constexpr (Others == 1) {
    sum += 3 * o1.m + c1[3].m;
  } else {
    sum += 2 * (o1.m + o2.m);
  }
  const int i = (sum + 7) >> 4;
  const int act = ActivityClass[i];
  const int th = DeadZone[act];

  SampleContext s;
  s.prediction = p;
  uint8_t* d = s.coded.digit;
  d[0] = static_cast<uint8_t>((p > 22) + (p > 216));
  d[1] = static_cast<uint8_t>(Sign3(nw - n));
  d[2] = static_cast<uint8_t>(Sign3(nw - w));
  d[4] = static_cast<uint8_t>(Zone3(ne - p, th));
  bool flat;  // V
  if constexpr (Others == 0) {
    d[3] = static_cast<uint8_t>(Sign3(nee - p));
    d[5] = static_cast<uint8_t>(Zone3(2 * w - ww - p, th));
    d[6] = static_cast<uint8_t>(Sign3(2 * n - nn - p));
    d[7] = static_cast<uint8_t>(Sign3(w + ne - n - p));
    d[8] = static_cast<uint8_t>(Sign3(www - 3 * (ww - w) - p));
    // c0[0] still holds the cell five rows up.
    flat = c1[0].m + c2[0].m + c3[0].m + c4[0].m + c0[0].m == 0;
  } else if constexpr (Others == 1) {
    d[3] = static_cast<uint8_t>(Sign3(o1.x - o1.p));
    d[5] = static_cast<uint8_t>(Zone3(2 * w - ww - p, th));
    d[6] = static_cast<uint8_t>(Sign3(2 * w - ww - p));
    d[7] = static_cast<uint8_t>(Sign3(w + ne - n - p));
    d[8] = static_cast<uint8_t>(Sign3((o1.x - o1.w) + (w - p)));
    flat = o1.m < 8;
  } else {
    d[3] = static_cast<uint8_t>(Sign3(o1.x - o1.p));
    d[5] = static_cast<uint8_t>(Zone3((o1.x - o1.n) + (n - p), th));
    d[6] = static_cast<uint8_t>(Sign3((o1.x - o1.w) + (w - p)));
    d[7] = static_cast<uint8_t>(Sign3((o2.x - o2.w) + (w - p)));
    d[8] = static_cast<uint8_t>(Sign3(o2.x - o2.p));
    flat = o1.m + o2.m < 16;
  }
  int ctx = act + 8 * md.rows.QuietColumns() + 16 * flat;
  for (int k = 0; k < DigitCount; ++k) ctx += DigitWeight[k][d[k]];
  s.coded.ctx = ctx;
  s.coded.esc = 8 * PredictionBucket[p] + EscapeActivity[i] + 256 * md.channel;
  return s;
}

}  // namespace kwz::edge
