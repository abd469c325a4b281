// Plane coder of the gradient model: one 8-bit plane, one model, one
// range-coded section. Row 0 is coded against the left neighbour with fixed
// contexts and no adaptation; every later sample is predicted by the model,
// coded, and learnt from.
#include <cstring>

#include "slowcoder/models/gradient_model.h"
#include "slowcoder/models/gradient_predict.h"
#include "slowcoder/models/gradient_symbol.h"
#include "slowcoder/models/gradient_update.h"

namespace kwz {

namespace {

struct Row0Contexts {
  int tern;
  int entries[2];  // {ctxPos, ctxNeg}
};

// Contexts of a row-0 sample predicted by its left neighbour pw; the
// activity class is fixed at 15 and the last ternary digit at 1.
Row0Contexts ContextsOfRow0(const GradientModel& m, const PixelCell* cell, int pw) {
  const PixelCell& l1 = cell[-1];
  const PixelCell& l2 = cell[-2];
  Row0Contexts c;
  c.entries[0] = m.bucketBase[pw + 4] + 15;
  c.entries[1] = m.bucketBase[pw] + 15;
  c.tern = 15 + 64 * ((pw < 17) + (pw < 115)) + 192 * l1.s + 576 * l2.s +
           1728 * ((l1.v < l2.v) + (l1.v <= l2.v)) + 5184;
  return c;
}

void WriteRow0Cell(PixelCell* cell, int sample) {
  const int v = sample * 16;
  const int e = v - cell[-1].v;
  const int16_t ae = static_cast<int16_t>(e < 0 ? -e : e);
  PixelCell& c = *cell;
  c.v = c.u = static_cast<int16_t>(v);
  c.e = static_cast<int16_t>(e);
  c.ae = c.gN = c.gNW = c.gNE = ae;
  c.gW = static_cast<int16_t>(ae >> 1);
  c.m = 2;
  c.s = static_cast<uint8_t>(e < 0 ? 2 : (e == 0 ? 1 : 0));
}

// After row 0: borders, and the four other buffers as copies of it, so that
// the rows above the image and the stale current-row cells read as row 0.
void FinishRow0(GradientModel& m) {
  const uint32_t w = m.width;
  PixelCell* first = m.Buffer(0);
  for (uint32_t k = 0; k < 5; ++k) first[w + k] = first[w - 1];
  MirrorLeftBorder(first, first, w);
  const size_t cellsPerBuffer = size_t{w} + 13;
  for (int b = 1; b < 5; ++b) {
    std::memcpy(m.Buffer(b) - 8, first - 8, cellsPerBuffer * sizeof(PixelCell));
  }
  for (int k = 0; k < 5; ++k) m.row[k] = m.Buffer(k) + w;
  m.setCur += w;
  m.setAbove += w;
}

int PredictionOfRow0(const PixelCell* cell) {
  return static_cast<uint16_t>(cell[-1].v) >> 4;
}

// The walk over a plane, one for both directions. Encoding, data is the
// source and recon receives the reconstruction; decoding, both are the
// output. False when the decoder meets a symbol without residual or the
// stream ran past its end.
template <bool Decoding>
bool CodePlane(RangeCoder& rc, const ChannelCoding& coding, GradientModelTables& tables,
               uint8_t* data, uint32_t width, uint32_t height, uint8_t* recon) {
  const ResidualTables maps(coding.maxError);
  GradientModel& m = tables.models[0];
  SetupGradientModel(m, width, 0, false, coding, PlaneCoefficients(), maps);
  BucketModelTable& buckets = rc.buckets();
  ParityModel* parity = m.block->parity;

  PixelCell* row0 = m.Buffer(0);
  for (uint32_t x = 0; x < width; ++x) {
    const int pw = PredictionOfRow0(row0 + x);
    const Row0Contexts c = ContextsOfRow0(m, row0 + x, pw);
    const uint8_t src = Decoding ? 0 : data[x];
    int s;
    if (!CodeGradientSymbol<Decoding>(rc, parity[c.tern], c.entries, maps, pw, src, recon[x], s)) {
      return false;
    }
    WriteRow0Cell(row0 + x, recon[x]);
  }
  FinishRow0(m);

  const GradientNeighbours none;
  for (uint32_t y = 1; y < height; ++y) {
    if constexpr (Decoding) {
      // A stream that ran past its end is refused; stop decoding it early.
      if (rc.reader().bad()) return false;
    }
    StartNextRow(m);
    const uint8_t* src = data + size_t{y} * width;
    uint8_t* rec = (Decoding ? data : recon) + size_t{y} * width;
    for (uint32_t x = 0; x < width; ++x) {
      const int P = GradientPredict<GradientLayout::Plane>(m, none);
      const int entries[2] = {m.ctxPos, m.ctxNeg};
      int s;
      if (!CodeGradientSymbol<Decoding>(rc, parity[m.tern], entries, maps, P,
                                        Decoding ? 0 : src[x], rec[x], s)) {
        return false;
      }
      GradientUpdate(m, buckets, rec[x], s, rec[x] - P, false);
    }
  }
  return true;
}

}  // namespace

void EncodeGradientPlane(BitWriter& out, const ChannelCoding& coding, RangeCoder& rc,
                         GradientModelTables& tables, uint8_t* data, uint32_t width,
                         uint32_t height, uint8_t* recon) {
  rc.StartEncoding(out);
  rc.PrepareBuckets(2);
  if (width > 0 && height > 0) CodePlane<false>(rc, coding, tables, data, width, height, recon);
  rc.FinishEncoding();
}

bool DecodeGradientPlane(BitReader& in, const ChannelCoding& coding, RangeCoder& rc,
                         GradientModelTables& tables, uint8_t* data, uint32_t width,
                         uint32_t height) {
  if (!rc.StartDecoding(in)) return false;
  rc.PrepareBuckets(2);
  if (width > 0 && height > 0 && !CodePlane<true>(rc, coding, tables, data, width, height, data)) {
    in.MarkBad();
    return false;
  }
  rc.FinishDecoding();
  return !in.bad();
}

}  // namespace kwz
