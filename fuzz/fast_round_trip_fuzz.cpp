// Arbitrary bytes as a plane for the fast encoder: a 3-byte prefix picks the
// filter kind, the model flag and the row length; the rest is the plane.
// What FastEncode writes, FastDecode must read back exactly, to the last
// word of the stream.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fastcoder/fast_coder.h"
#include "core/bit_reader.h"
#include "core/bit_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1u << 20)) return 0;
  kwz::ChannelCoding coding;
  coding.filterKind = data[0] % 3;
  coding.modelFlag = (data[0] >> 2) & 1;
  uint32_t rowLen = 1 + (data[1] | uint32_t{data[2]} << 8) % 2048;
  if (coding.modelFlag && rowLen < 5) rowLen += 5;
  const uint8_t* plane = data + 3;
  const uint32_t planeSize = static_cast<uint32_t>(size - 3);

  kwz::BitWriter writer;
  writer.BeginWrite(planeSize + kwz::CodingSlack);
  // The filters' histogram of codes after the first row.
  kwz::CodeCounts counts;
  for (uint32_t i = rowLen; i < planeSize; ++i) ++counts.count[plane[i]];
  kwz::FastEncode(writer, coding, counts, plane, planeSize, rowLen);
  if (writer.overflowed()) abort();
  const size_t length = writer.FinishWrite();

  kwz::BitReader reader(writer.data(), length);
  std::vector<uint8_t> decoded(planeSize);
  if (!kwz::FastDecode(reader, coding, rowLen, decoded.data(), planeSize)) abort();
  if (reader.readPosition() != length) abort();
  if (std::memcmp(decoded.data(), plane, planeSize) != 0) abort();
  return 0;
}
