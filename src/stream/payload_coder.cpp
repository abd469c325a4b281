#include "stream/payload_coder.h"

#include "fastcoder/fast_coder.h"
#include "stream/archive_file.h"

namespace kwz {

bool EncodeChangesPixels(const ImageRecord&, const EncodeOptions&) {
  // The whole-image path reads the pixels only.
  return false;
}

uint8_t EncodePayload(BitStream& bs, StreamState& state, ImageRecord& image,
                      const EncodeOptions& options) {
  // The slow coder is not part of this build: images are coded by the fast
  // coder whatever the setting says, and the record says so.
  static_cast<void>(options);
  state.slowCoder = 0;
  // Whole-image path: the pixel array as stored, coded once.
  state.currentFilterKind = 0;
  state.currentModelFlag = 0;
  state.estimateOnly = 0;
  FastEncode(bs, state, image.pixels(), image.dataSize(), image.rowBytes());
  return Coded;
}

bool DecodePayload(BitStream& bs, StreamState& state, uint8_t layout, ImageRecord& image) {
  state.maxError = 0;
  state.estimateOnly = 0;
  state.slowCoder = (layout >> 2) & 1;
  // Neither the slow coder nor the filter path is part of this build.
  if (state.slowCoder) return false;
  if ((layout & FilterPath) && image.bitsPerPixel() > 4) return false;
  state.currentFilterKind = 0;
  state.currentModelFlag = 0;
  return FastDecode(bs, state, image.rowBytes(), image.pixels(), image.dataSize());
}

bool FastExpansionPossible(uint64_t pixelBytes, uint64_t codedBytes) {
  return pixelBytes <= (codedBytes + 64) * 8 * 632;
}

}  // namespace kwz
