/*
 * Routes one image or plane to a slow model by the coding's model flag and filter kind. With the
 * flag, kind 1 goes to the edge model and kind 2 to the gradient model, each with a separate entry
 * for 8-bit planes. Without the flag, the pixel model codes the data between StartEncoding and
 * FinishEncoding on the workspace's range coder. Model tables are made on first use and kept in
 * the workspace until KeepModelTablesFor drops the ones no coding needs.
 */
#include "slowcoder/slow_coder.h"

#include "slowcoder/models/edge_model.h"
#include "slowcoder/models/gradient_model.h"
#include "slowcoder/pixel_image.h"
#include "slowcoder/pixel_model.h"

namespace kwz {

namespace {

PixelLayout LayoutOf(const ImageHeader& header) {
  PixelLayout l;
  l.width = header.width;
  l.height = header.height;
  l.bits = header.format & BitsMask;
  // Packing applies only at 4 bits or less. The flag is ignored for deeper data.
  l.packed = l.bits <= 4 && (header.layout & PackedFlag) != 0;
  return l;
}

// Each model's tables are made on first use and kept for later codings.
PixelModelTables& PixelTables(SlowWorkspace& ws) {
  // Later calls reuse the existing tables instead of allocating again.
  if (!ws.pixel) ws.pixel = std::make_unique<PixelModelTables>();
  return *ws.pixel;
}
EdgeModelTables& EdgeTables(SlowWorkspace& ws) {
  if (!ws.edge) ws.edge = std::make_unique<EdgeModelTables>();
  return *ws.edge;
}
GradientModelTables& GradientTables(SlowWorkspace& ws) {
  if (!ws.gradient) ws.gradient = std::make_unique<GradientModelTables>();
  return *ws.gradient;
}

}  // namespace

// Kind 1 has the edge-context model, kind 2 the gradient model; kind 0 none.
bool SlowModelAvailable(int filterKind) { return filterKind == 1 || filterKind == 2; }

bool SlowCodesExactly(const ImageHeader& header, const uint8_t* data) {
  return ValuesFitDepth(LayoutOf(header), data);
}

void SlowEncode(BitWriter& out, const ChannelCoding& coding, const ChannelRecord channels[4],
                SlowWorkspace& ws, const ImageHeader& header, uint8_t* data, uint8_t* recon) {
  // 8 bits per pixel marks a channel plane.
  const bool plane = (header.format & BitsMask) == 8;
  if (coding.modelFlag == 1) {
    if (coding.filterKind == 1) {
      if (plane) {
        EncodeEdgePlane(out, coding, ws.rc, EdgeTables(ws), data, header.width, header.height, recon);
      } else {
        EncodeEdgeImage(out, coding, channels, ws.rc, EdgeTables(ws), header, data);
      }
    } else if (coding.filterKind == 2) {
      if (plane) {
        EncodeGradientPlane(out, coding, ws.rc, GradientTables(ws), data, header.width, header.height,
                            recon);
      } else {
        EncodeGradientImage(out, coding, channels, ws.rc, GradientTables(ws), header, data);
      }
    }
    // Kind 0 with the model flag: no model (the filter search never picks it).
    return;
  }
  // The model-flag paths are given out directly. The pixel model gets a range coder already
  // started on out, which is finished afterwards.
  ws.rc.StartEncoding(out);
  EncodePixelImage(ws.rc, PixelTables(ws), LayoutOf(header), data);
  ws.rc.FinishEncoding();
}

void KeepModelTablesFor(SlowWorkspace& ws, const ChannelCoding* codings, int count) {
  bool pixel = false, edge = false, gradient = false;
  for (int i = 0; i < count; ++i) {
    const ChannelCoding& c = codings[i];
    // Every coding without the model flag uses the pixel model, whatever its filter kind.
    pixel = pixel || c.modelFlag != 1;
    edge = edge || (c.modelFlag == 1 && c.filterKind == 1);
    gradient = gradient || (c.modelFlag == 1 && c.filterKind == 2);
  }
  if (!pixel) ws.pixel.reset();
  if (!edge) ws.edge.reset();
  if (!gradient) ws.gradient.reset();
}

bool SlowDecode(BitReader& in, const ChannelCoding& coding, const ChannelRecord channels[4],
                SlowWorkspace& ws, const ImageHeader& header, uint8_t* data) {
  const bool plane = (header.format & BitsMask) == 8;
  if (coding.modelFlag == 1) {
    if (coding.filterKind == 1) {
      return plane ? DecodeEdgePlane(in, coding, ws.rc, EdgeTables(ws), data, header.width,
                                     header.height)
                   : DecodeEdgeImage(in, coding, channels, ws.rc, EdgeTables(ws), header, data);
    }
    if (coding.filterKind == 2) {
      return plane ? DecodeGradientPlane(in, coding, ws.rc, GradientTables(ws), data, header.width,
                                         header.height)
                   : DecodeGradientImage(in, coding, channels, ws.rc, GradientTables(ws), header,
                                         data);
    }
    return false;  // kind 0 (or 3) with the model flag: no such model
  }
  // A failed start means bad data, and nothing is decoded.
  if (!ws.rc.StartDecoding(in)) return false;
  const bool ok = DecodePixelImage(ws.rc, PixelTables(ws), LayoutOf(header), data);
  ws.rc.FinishDecoding();
  // The reader is checked after FinishDecoding, so a stream that ran short anywhere counts as bad.
  return ok && !in.bad();
}

}  // namespace kwz
