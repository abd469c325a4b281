// Arbitrary bytes as a fast-coded plane: the first bytes choose the filter
// kind, the model flag, the row length and the plane size; the rest is the
// coded stream. The decoder must refuse or decode it within the plane.
#include <cstdint>
#include <vector>

#include "fastcoder/fast_coder.h"
#include "stream/bit_stream.h"
#include "stream/stream_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  kwz::StreamState state;
  state.currentFilterKind = data[0] % 3;
  state.currentModelFlag = (data[0] >> 2) & 1;
  const uint32_t rowLen = 1 + data[1] % 64;
  const uint32_t planeSize = 1 + ((uint32_t{data[2]} << 8) | data[3]) % 16384;
  kwz::BitStream bs;
  bs.BeginRead(std::vector<uint8_t>(data + 4, data + size));
  std::vector<uint8_t> plane(planeSize);
  kwz::FastDecode(bs, state, rowLen, plane.data(), planeSize);
  return 0;
}
