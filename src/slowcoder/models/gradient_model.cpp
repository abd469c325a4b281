#include "slowcoder/models/gradient_model.h"

namespace kwz {

// Not built yet: the filter search never chooses this model, and a stream
// that asks for it is refused as bad data.
void EncodeGradientPlane(BitStream&, const StreamState&, SlowWorkspace&, uint8_t*, uint32_t, uint32_t,
                      uint8_t*) {}
bool DecodeGradientPlane(BitStream&, const StreamState&, SlowWorkspace&, uint8_t*, uint32_t, uint32_t) {
  return false;
}
void EncodeGradientImage(BitStream&, const StreamState&, SlowWorkspace&, const ImageHeader&, uint8_t*) {}
bool DecodeGradientImage(BitStream&, const StreamState&, SlowWorkspace&, const ImageHeader&, uint8_t*) {
  return false;
}

}  // namespace kwz
