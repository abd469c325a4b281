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

// Codes one sample. The encoder codes value (ref: the value it stands for in
// the source, for the escape test) and returns the reconstruction; the
// decoder returns the decoded sample, or -1 for a symbol no encoder writes.
template <bool Decoding, int Others>
inline int CodeSample(Model& md, RangeCoder& rc, const ResidualTables& t, uint32_t col,
                      const OtherSample& o1, const OtherSample& o2, int value, int ref) {
  SampleContext s = FormContext<Others>(md, col, o1, o2);
  int sample;
  if constexpr (Decoding) {
    const int code = DecodeSmallValue(rc, md.contexts[s.coded.ctx], s.coded.esc);
    if (code > 255) return -1;
    sample = (s.prediction + t.residualOfCode[code]) & 255;
  } else {
    const CodedSample cs = NearLosslessResidual(t, s.prediction, value, ref);
    EncodeSmallValue(rc, md.contexts[s.coded.ctx], s.coded.esc, cs.code);
    sample = cs.value;
  }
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

// True when the header's pixel bytes hold the walk's width x height pixels
// of BytesPerPixel bytes each, rows unpadded (what every depth above 4 bits
// lays out). Sub-byte depths never reach the model; this keeps a caller that
// sends one anyway inside the buffer.
bool WalkFitsPixels(const ImageHeader& header) {
  const uint64_t bytes = uint64_t{header.width} * header.height *
                         static_cast<uint64_t>(BytesPerPixel(header));
  return bytes <= header.dataSize;
}

// The walks over a plane and an interleaved image, one for both
// directions. Encoding, data is the source and recon receives the
// reconstruction; decoding, both are the output. False when the decoder
// meets a symbol no encoder writes or the stream ran past its end.
template <bool Decoding>
bool CodePlane(RangeCoder& rc, EdgeModelTables& tables, const ResidualTables& t, uint8_t* data,
               uint32_t width, uint32_t height, uint8_t* recon) {
  Model& md = PrepareModel(tables, 0, width);
  for (uint32_t y = 0; y < height; ++y) {
    md.rows.StartRow();
    const uint8_t* src = data + static_cast<size_t>(y) * width;
    uint8_t* rec = (Decoding ? data : recon) + static_cast<size_t>(y) * width;
    for (uint32_t x = 0; x < width; ++x) {
      int v;
      if constexpr (Decoding) {
        v = CodeSample<true, 0>(md, rc, t, x, NoOther, NoOther, 0, 0);
        if (v < 0) return false;
      } else {
        v = CodeSample<false, 0>(md, rc, t, x, NoOther, NoOther, src[x], rec[x]);
      }
      rec[x] = static_cast<uint8_t>(v);
    }
    if constexpr (Decoding) {
      if (rc.reader().bad()) return false;  // ran past the end of the stream
    }
  }
  return true;
}

// Encoding rewrites data with the reconstruction; decoding fills it.
template <bool Decoding>
bool CodeImage(RangeCoder& rc, EdgeModelTables& tables, const ResidualTables& t,
               const ChannelRecord channels[4], const ImageHeader& header, uint8_t* data) {
  const int count = BytesPerPixel(header);
  const uint32_t width = header.width;
  Model* md[4];
  for (int p = 0; p < count; ++p) md[p] = &PrepareModel(tables, p, width);
  const ChannelPredictor pred[4] = {{channels, 0, count}, {channels, 1, count},
                                    {channels, 2, count}, {channels, 3, count}};
  uint8_t* px = data;
  for (uint32_t y = 0; y < header.height; ++y) {
    for (int p = 0; p < count; ++p) md[p]->rows.StartRow();
    for (uint32_t x = 0; x < width; ++x, px += count) {
      for (int p = 0; p < count; ++p) {
        const ChannelPredictor& cp = pred[p];
        const int shift = cp.Shift(px);
        // The encoder codes the decorrelated value of the byte.
        const int byte = Decoding ? 0 : px[cp.channel];
        const int value = (byte - shift) & 255;
        int v;
        if (p == 0) {
          v = CodeSample<Decoding, 0>(*md[0], rc, t, x, NoOther, NoOther, value, byte);
        } else if (p == 1) {
          v = CodeSample<Decoding, 1>(*md[1], rc, t, x, OtherAt(*md[0], x), NoOther, value, byte);
        } else {
          v = CodeSample<Decoding, 2>(*md[p], rc, t, x, OtherAt(*md[p - 1], x),
                                      OtherAt(*md[p - 2], x), value, byte);
        }
        if constexpr (Decoding) {
          if (v < 0) return false;
        }
        // Later positions and pixels read the reconstruction.
        px[cp.channel] = static_cast<uint8_t>(v + shift);
      }
    }
    if constexpr (Decoding) {
      if (rc.reader().bad()) return false;
    }
  }
  return true;
}

}  // namespace
}  // namespace edge

using namespace edge;

void EncodeEdgePlane(BitWriter& out, const ChannelCoding& coding, RangeCoder& rc,
                     EdgeModelTables& tables, uint8_t* data, uint32_t width, uint32_t height,
                     uint8_t* recon) {
  rc.StartEncoding(out);
  rc.PrepareBuckets(1);
  CodePlane<false>(rc, tables, ResidualTables(coding.maxError), data, width, height, recon);
  rc.FinishEncoding();
}

bool DecodeEdgePlane(BitReader& in, const ChannelCoding& coding, RangeCoder& rc,
                     EdgeModelTables& tables, uint8_t* data, uint32_t width, uint32_t height) {
  if (!rc.StartDecoding(in)) return false;
  rc.PrepareBuckets(1);
  if (!CodePlane<true>(rc, tables, ResidualTables(coding.maxError), data, width, height, data)) {
    in.MarkBad();
    return false;
  }
  rc.FinishDecoding();
  return !in.bad();
}

void EncodeEdgeImage(BitWriter& out, const ChannelCoding& coding, const ChannelRecord channels[4],
                     RangeCoder& rc, EdgeModelTables& tables, const ImageHeader& header,
                     uint8_t* data) {
  rc.StartEncoding(out);
  rc.PrepareBuckets(1);
  CodeImage<false>(rc, tables, ResidualTables(coding.maxError), channels, header, data);
  rc.FinishEncoding();
}

bool DecodeEdgeImage(BitReader& in, const ChannelCoding& coding, const ChannelRecord channels[4],
                     RangeCoder& rc, EdgeModelTables& tables, const ImageHeader& header,
                     uint8_t* data) {
  if (!WalkFitsPixels(header)) return false;
  if (!rc.StartDecoding(in)) return false;
  rc.PrepareBuckets(1);
  if (!CodeImage<true>(rc, tables, ResidualTables(coding.maxError), channels, header, data)) {
    in.MarkBad();
    return false;
  }
  rc.FinishDecoding();
  return !in.bad();
}

}  // namespace kwz
