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
  l.packed = l.bits <= 4 && (header.layout & PackedFlag) != 0;
  return l;
}

// Each model's tables are made on first use and kept for later codings.
PixelModelTables& PixelTables(SlowWorkspace& ws) {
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

void SlowEncode(BitStream& bs, const StreamState& state, SlowWorkspace& ws,
                const ImageHeader& header, uint8_t* data, uint8_t* recon) {
  const bool plane = (header.format & BitsMask) == 8;
  if (state.currentModelFlag == 1) {
    if (state.currentFilterKind == 1) {
      if (plane) {
        EncodeEdgePlane(bs, state, ws.rc, EdgeTables(ws), data, header.width, header.height, recon);
      } else {
        EncodeEdgeImage(bs, state, ws.rc, EdgeTables(ws), header, data);
      }
    } else if (state.currentFilterKind == 2) {
      if (plane) {
        EncodeGradientPlane(bs, state, ws.rc, GradientTables(ws), data, header.width, header.height, recon);
      } else {
        EncodeGradientImage(bs, state, ws.rc, GradientTables(ws), header, data);
      }
    }
    // Kind 0 with the model flag: no model (the filter search never picks it).
    return;
  }
  ws.rc.StartEncoding(bs, state);
  EncodePixelImage(ws.rc, PixelTables(ws), LayoutOf(header), data);
  ws.rc.FinishEncoding();
}

bool SlowDecode(BitStream& bs, const StreamState& state, SlowWorkspace& ws,
                const ImageHeader& header, uint8_t* data) {
  const bool plane = (header.format & BitsMask) == 8;
  if (state.currentModelFlag == 1) {
    if (state.currentFilterKind == 1) {
      return plane ? DecodeEdgePlane(bs, state, ws.rc, EdgeTables(ws), data, header.width, header.height)
                   : DecodeEdgeImage(bs, state, ws.rc, EdgeTables(ws), header, data);
    }
    if (state.currentFilterKind == 2) {
      return plane ? DecodeGradientPlane(bs, state, ws.rc, GradientTables(ws), data, header.width, header.height)
                   : DecodeGradientImage(bs, state, ws.rc, GradientTables(ws), header, data);
    }
    return false;  // kind 0 (or 3) with the model flag: no such model
  }
  ws.rc.StartDecoding(bs, state);
  const bool ok = DecodePixelImage(ws.rc, PixelTables(ws), LayoutOf(header), data);
  ws.rc.FinishDecoding();
  return ok && !bs.bad();
}

}  // namespace kwz
