// Arbitrary bytes as one slow-coded image: a 4-byte prefix picks the depth,
// the packing, the filter kind and model flag, and the size (up to 64 x 64);
// the rest is the stream. The decoder must refuse (false, or the missing
// start marker) or fill the image without touching memory outside it.
#include <cstdint>
#include <vector>

#include "core/error_code.h"
#include "image/image_record.h"
#include "slowcoder/slow_coder.h"
#include "core/bit_stream.h"
#include "core/stream_state.h"

namespace {
const int kDepths[] = {1, 2, 3, 4, 5, 8, 8, 8, 12, 16, 24, 32};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  kwz::StreamState state;
  state.slowCoder = 1;
  state.currentFilterKind = data[0] & 3;
  state.currentModelFlag = (data[0] >> 2) & 1;
  const int bits = kDepths[(data[0] >> 3) % 12];
  const bool packed = (data[0] & 0x80) != 0;
  kwz::ImageHeader header;
  if (!kwz::SetImageGeometry(header, 1 + data[1] % 64, 1 + data[2] % 64, bits, packed)) return 0;
  header.format = static_cast<uint8_t>(bits | (data[3] & 0xC0));
  std::vector<uint8_t> pixels(header.dataSize);
  kwz::BitStream bs;
  bs.BeginRead(std::vector<uint8_t>(data + 4, data + size));
  // Kept across inputs, as the filter search keeps it across trials: every
  // decode must start from reset tables.
  static kwz::SlowWorkspace workspace;
  try {
    if (kwz::SlowDecode(bs, state, workspace, header, pixels.data())) {
      volatile uint8_t sink = 0;
      for (uint8_t b : pixels) sink = static_cast<uint8_t>(sink ^ b);
    }
  } catch (const kwz::KwzError&) {
  }
  return 0;
}
