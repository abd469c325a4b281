#include "slowcoder/models/edge_model.h"

#include <cstddef>

#include "slowcoder/models/edge_context.h"
#include "core/near_lossless_step.h"
#include "core/residual_tables.h"

namespace kwz {
namespace edge {
namespace {

// Takes the model of a channel position from the workspace (allocating it
// on first use) and sets it up for rows of the given width.
Model& PrepareModel(EdgeModelTables& tables, int position, uint32_t width) {
  Model& md = tables.model[position];
  md.contexts.Reset();
  md.rows.Reset(width);
  md.channel = position;
  md.prediction = 0;
  return md;
}

// After a sample is known: write its cell, advance the running sums, and
// credit the neighbouring contexts while the used one is young.
inline void FinishSample(Model& md, RangeCoder& rc, const ResidualTables& t, uint32_t col,
                         SampleContext& s, int sample) {
  const int p = s.prediction;
  const int m = sample > p ? sample - p : p - sample;
  md.rows.Advance(col, m);
  md.rows.row(0)[col] = Cell{static_cast<uint8_t>(sample), static_cast<uint8_t>(m)};
  md.prediction = p;
  ContextTable& contexts = md.contexts;
  if (contexts[s.coded.ctx].w[0] < 16384) {
    s.coded.symbol = t.codeOfResidual[(sample - p) & 255];
    s.coded.mirrored = t.codeOfResidual[(p - sample) & 255];
    CreditNeighbours(contexts, rc.buckets(), s.coded);
  }
}

// Codes the sample src (ref: the value it stands for in the source, for the
// escape test); returns the reconstructed sample.
template <int Others>
inline int EncodeSample(Model& md, RangeCoder& rc, const ResidualTables& t, uint32_t col,
                        const OtherSample& o1, const OtherSample& o2, int src, int ref) {
  SampleContext s = FormContext<Others>(md, col, o1, o2);
  const CodedSample cs = NearLosslessResidual(t, s.prediction, src, ref);
  EncodeSmallValue(rc, md.contexts[s.coded.ctx], s.coded.esc, cs.code);
  FinishSample(md, rc, t, col, s, cs.value);
  return cs.value;
}

// Returns the decoded sample, or -1 for a symbol no encoder writes.
template <int Others>
inline int DecodeSample(Model& md, RangeCoder& rc, const ResidualTables& t, uint32_t col,
                        const OtherSample& o1, const OtherSample& o2) {
  SampleContext s = FormContext<Others>(md, col, o1, o2);
  const int code = DecodeSmallValue(rc, md.contexts[s.coded.ctx], s.coded.esc);
  if (code > 255) return -1;
  const int sample = (s.prediction + t.residualOfCode[code]) & 255;
  FinishSample(md, rc, t, col, s, sample);
  return sample;
}

constexpr OtherSample NoOther{0, 0, 0, 0, 0};

// The inter-channel prediction of the channel at position p from the bytes
// of the pixel coded before it (0 when it is not decorrelated).
struct ChannelPredictor {
  int channel = 0;  // byte of the pixel coded at this position
  bool decorrelate = false;
  int offset = 0;
  int32_t a = 0, b = 0, c = 0;
  int r0 = 0, r1 = 0;  // channels at positions 0 and 1
  int position = 0;

  // count: bytes per pixel. A channel table that names bytes outside the
  // pixel (the container never passes one) falls back to byte p.
  ChannelPredictor(const ChannelRecord channels[4], int p, int count) : position(p) {
    const auto inPixel = [&](int byte, int fallback) { return byte < count ? byte : fallback; };
    channel = inPixel(channels[p].channelAtPosition & 3, p);
    const ChannelRecord& rec = channels[channel];
    decorrelate = DecorrelatesOf(rec.mode) && p > 0;
    offset = rec.offset;
    a = rec.coef[0];
    b = rec.coef[1];
    c = rec.coef[2];
    r0 = inPixel(channels[0].channelAtPosition & 3, 0);
    r1 = inPixel(channels[1].channelAtPosition & 3, 0);
  }

  // Position 3 reads bytes 0, 1 and 2 with the rounding term 64 (not the 63
  // of the channel transform); the shifts are arithmetic.
  int Shift(const uint8_t* px) const {
    if (!decorrelate) return 0;
    int pred;
    switch (position) {
      case 1: pred = px[r0]; break;
      case 2: pred = (a * px[r0] + b * px[r1] + 40) >> 7; break;
      default: pred = (a * px[0] + b * px[1] + c * px[2] + 64) >> 7; break;
    }
    return offset + pred;
  }
};

// The interleaved bytes per pixel, as the header lays them out.
int BytesPerPixel(const ImageHeader& header) {
  const int b = ((header.format & BitsMask) + 7) >> 3;
  return b < 1 ? 1 : (b > 4 ? 4 : b);
}

}  // namespace
}  // namespace edge

using namespace edge;

void EncodeEdgePlane(BitWriter& out, const ChannelCoding& coding, RangeCoder& rc,
                     EdgeModelTables& tables, uint8_t* data, uint32_t width, uint32_t height,
                     uint8_t* recon) {
  rc.StartEncoding(out);
  rc.PrepareBuckets(1);
  Model& md = PrepareModel(tables, 0, width);
  const ResidualTables t(coding.maxError);
  for (uint32_t y = 0; y < height; ++y) {
    md.rows.StartRow();
    const uint8_t* src = data + static_cast<size_t>(y) * width;
    uint8_t* rec = recon + static_cast<size_t>(y) * width;
    for (uint32_t x = 0; x < width; ++x) {
      rec[x] = static_cast<uint8_t>(EncodeSample<0>(md, rc, t, x, NoOther, NoOther, src[x], rec[x]));
    }
  }
  rc.FinishEncoding();
}

bool DecodeEdgePlane(BitReader& in, const ChannelCoding& coding, RangeCoder& rc,
                     EdgeModelTables& tables, uint8_t* data, uint32_t width, uint32_t height) {
  if (!rc.StartDecoding(in)) return false;
  rc.PrepareBuckets(1);
  Model& md = PrepareModel(tables, 0, width);
  const ResidualTables t(coding.maxError);
  for (uint32_t y = 0; y < height; ++y) {
    md.rows.StartRow();
    uint8_t* dst = data + static_cast<size_t>(y) * width;
    for (uint32_t x = 0; x < width; ++x) {
      const int v = DecodeSample<0>(md, rc, t, x, NoOther, NoOther);
      if (v < 0) {
        in.MarkBad();
        return false;
      }
      dst[x] = static_cast<uint8_t>(v);
    }
    if (in.bad()) return false;  // ran past the end of the stream
  }
  rc.FinishDecoding();
  return !in.bad();
}

void EncodeEdgeImage(BitWriter& out, const ChannelCoding& coding, const ChannelRecord channels[4],
                     RangeCoder& rc, EdgeModelTables& tables, const ImageHeader& header,
                     uint8_t* data) {
  rc.StartEncoding(out);
  rc.PrepareBuckets(1);
  const int count = BytesPerPixel(header);
  const uint32_t width = header.width;
  Model* md[4];
  for (int p = 0; p < count; ++p) md[p] = &PrepareModel(tables, p, width);
  const ChannelPredictor pred[4] = {{channels, 0, count}, {channels, 1, count},
                                    {channels, 2, count}, {channels, 3, count}};
  const ResidualTables t(coding.maxError);
  uint8_t* px = data;
  for (uint32_t y = 0; y < header.height; ++y) {
    for (int p = 0; p < count; ++p) md[p]->rows.StartRow();
    for (uint32_t x = 0; x < width; ++x, px += count) {
      for (int p = 0; p < count; ++p) {
        const ChannelPredictor& cp = pred[p];
        const int byte = px[cp.channel];
        const int shift = cp.Shift(px);
        const int value = (byte - shift) & 255;
        int coded;
        if (p == 0) {
          coded = EncodeSample<0>(*md[0], rc, t, x, NoOther, NoOther, value, byte);
        } else if (p == 1) {
          coded = EncodeSample<1>(*md[1], rc, t, x, OtherAt(*md[0], x), NoOther, value, byte);
        } else {
          coded = EncodeSample<2>(*md[p], rc, t, x, OtherAt(*md[p - 1], x),
                                  OtherAt(*md[p - 2], x), value, byte);
        }
        // Later positions and pixels read the reconstruction.
        px[cp.channel] = static_cast<uint8_t>(byte - value + coded);
      }
    }
  }
  rc.FinishEncoding();
}

bool DecodeEdgeImage(BitReader& in, const ChannelCoding& coding, const ChannelRecord channels[4],
                     RangeCoder& rc, EdgeModelTables& tables, const ImageHeader& header,
                     uint8_t* data) {
  if (!rc.StartDecoding(in)) return false;
  rc.PrepareBuckets(1);
  const int count = BytesPerPixel(header);
  const uint32_t width = header.width;
  Model* md[4];
  for (int p = 0; p < count; ++p) md[p] = &PrepareModel(tables, p, width);
  const ChannelPredictor pred[4] = {{channels, 0, count}, {channels, 1, count},
                                    {channels, 2, count}, {channels, 3, count}};
  const ResidualTables t(coding.maxError);
  uint8_t* px = data;
  for (uint32_t y = 0; y < header.height; ++y) {
    for (int p = 0; p < count; ++p) md[p]->rows.StartRow();
    for (uint32_t x = 0; x < width; ++x, px += count) {
      for (int p = 0; p < count; ++p) {
        int v;
        if (p == 0) {
          v = DecodeSample<0>(*md[0], rc, t, x, NoOther, NoOther);
        } else if (p == 1) {
          v = DecodeSample<1>(*md[1], rc, t, x, OtherAt(*md[0], x), NoOther);
        } else {
          v = DecodeSample<2>(*md[p], rc, t, x, OtherAt(*md[p - 1], x), OtherAt(*md[p - 2], x));
        }
        if (v < 0) {
          in.MarkBad();
          return false;
        }
        const ChannelPredictor& cp = pred[p];
        px[cp.channel] = static_cast<uint8_t>(v + cp.Shift(px));
      }
    }
    if (in.bad()) return false;
  }
  rc.FinishDecoding();
  return !in.bad();
}

}  // namespace kwz
