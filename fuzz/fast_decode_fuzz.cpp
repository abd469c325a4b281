// Arbitrary bytes as one fast-coded plane: a 6-byte prefix picks the filter
// kind, the model flag, the row length and the plane size; the rest is the
// stream. The decoder must refuse or fill the plane without touching memory
// outside it.
#include <cstdint>
#include <vector>

#include "fastcoder/fast_coder.h"
#include "core/bit_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  kwz::ChannelCoding coding;
  coding.filterKind = data[0] & 3;  // 3 is refused
  coding.modelFlag = (data[0] >> 2) & 1;
  const uint32_t rowLen = data[1] | uint32_t{data[2]} << 8;
  const uint32_t planeSize = (data[3] | uint32_t{data[4]} << 8 | uint32_t{data[5]} << 16) & 0xFFFFF;
  std::vector<uint8_t> plane(planeSize);
  kwz::BitReader bs(data + 6, size - 6);
  if (kwz::FastDecode(bs, coding, rowLen, plane.data(), planeSize)) {
    volatile uint8_t sink = 0;
    for (uint8_t b : plane) sink = static_cast<uint8_t>(sink ^ b);
  }
  return 0;
}
