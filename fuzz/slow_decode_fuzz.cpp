// Arbitrary bytes as one slow-coded image: a 4-byte prefix picks the depth,
// the packing, the filter kind and model flag, and the size (up to 64 x 64);
// the rest is the stream. The decoder must refuse (false) or fill the image
// without touching memory outside it. As in an archive, depths of 4 bits and
// less are always coded whole, by the pixel model (no filter kind, no model
// flag): the models code one byte per sample.
#include <cstdint>
#include <vector>

#include "image/image_record.h"
#include "slowcoder/slow_coder.h"
#include "core/bit_reader.h"
#include "core/stream_state.h"

namespace {
const int kDepths[] = {1, 2, 3, 4, 5, 8, 8, 8, 12, 16, 24, 32};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  kwz::ChannelRecord channels[4];
  kwz::ResetChannels(channels);
  const int bits = kDepths[(data[0] >> 3) % 12];
  kwz::ChannelCoding coding;
  if (bits > 4) {
    coding.filterKind = data[0] & 3;
    coding.modelFlag = (data[0] >> 2) & 1;
  }
  const bool packed = (data[0] & 0x80) != 0;
  kwz::ImageHeader header;
  if (!kwz::SetImageGeometry(header, 1 + data[1] % 64, 1 + data[2] % 64, bits, packed)) return 0;
  header.format = static_cast<uint8_t>(bits | (data[3] & 0xC0));
  std::vector<uint8_t> pixels(header.dataSize);
  kwz::BitReader bs(data + 4, size - 4);
  // Kept across inputs, as the filter search keeps it across trials: every
  // decode must start from reset tables.
  static kwz::SlowWorkspace workspace;
  if (kwz::SlowDecode(bs, coding, channels, workspace, header, pixels.data())) {
    volatile uint8_t sink = 0;
    for (uint8_t b : pixels) sink = static_cast<uint8_t>(sink ^ b);
  }
  return 0;
}
