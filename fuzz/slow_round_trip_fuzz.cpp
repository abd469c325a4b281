// Arbitrary bytes as an image for the slow coder: a 3-byte prefix picks the
// depth, the packing, the width and the model (the pixel model, or for
// images deeper than 4 bits the edge model with its channel table and a
// near-lossless bound); the rest fills the pixels. What SlowEncode writes,
// SlowDecode must read back exactly, to the last word of the stream. The
// pixel model and lossless models leave their input alone; near-lossless,
// the decoded image is the encoder's reconstruction, within the bound.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/image_record.h"
#include "slowcoder/slow_coder.h"
#include "core/bit_reader.h"
#include "core/bit_writer.h"
#include "core/stream_state.h"

namespace {
const int kDepths[] = {1, 2, 3, 4, 5, 7, 8, 8, 8, 12, 16, 24, 32};

// Images of more pixel bytes are passed over: the models spend microseconds
// per sample under the sanitizers, and the target must run hundreds of
// inputs a second to explore. Every model, depth and packing still fits,
// in rows of up to 256 bytes (512 pixels of up to 4 bits, 256 of 8, 64 of
// 32); a wide image of more than 8192 values (coded as byte planes) does
// not, whose decoding the slow decode target reaches.
constexpr uint32_t MaxPixelBytes = 256;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1u << 16)) return 0;
  const int bits = kDepths[data[0] % 13];
  const bool packed = (data[0] & 0x80) != 0;
  const int width = 1 + (data[1] | (data[2] & 1) << 8);
  const uint8_t modelByte = data[2];
  const uint8_t weightByte = data[1];
  data += 3;
  size -= 3;
  kwz::ImageHeader header;
  const int bytesPerPixel = bits > 8 ? (bits + 7) / 8 : 1;
  const int height = 1 + static_cast<int>(size / (static_cast<size_t>(width) * bytesPerPixel));
  if (!kwz::SetImageGeometry(header, width, height, bits, packed)) return 0;
  if (header.dataSize > MaxPixelBytes) return 0;
  std::vector<uint8_t> pixels(header.dataSize);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = data[i % size];
  // Values stay within the depth, and packed rows keep their spare bits 0.
  const uint32_t stride = bits > 8 ? 0 : bits >= 5 ? 8 : (!packed || bits == 3) ? 4 : bits;
  if (stride > 0) {
    for (uint32_t y = 0; y < header.height; ++y) {
      uint8_t* row = pixels.data() + size_t{y} * header.rowBytes;
      for (uint32_t b = 0; b < header.rowBytes; ++b) {
        uint8_t keep = 0;
        for (uint32_t bit = 0; bit < 8; bit += stride) {
          const uint32_t x = (b * 8 + bit) / stride;
          if (x < header.width) keep |= static_cast<uint8_t>(((1u << bits) - 1) << (8 - stride - bit));
        }
        row[b] &= keep;
      }
    }
  }
  const std::vector<uint8_t> original = pixels;

  kwz::StreamState state;
  state.slowCoder = 1;
  kwz::ChannelCoding coding;  // the pixel model
  // Edge model: kind 1 with the model flag; interleaved bytes are
  // decorrelated inside the coder when modelByte & 4 says so.
  const bool edge = (modelByte & 2) && bits > 4;
  if (edge) {
    coding.modelFlag = 1;
    coding.filterKind = 1;
    coding.maxError = state.maxError = modelByte >> 4;
    state.bytesPerPixel = bytesPerPixel;
    for (int c = 0; c < 4; ++c) {
      kwz::ChannelRecord& rec = state.channels[c];
      rec.position = rec.channelAtPosition = static_cast<uint8_t>(c);
      rec.mode = static_cast<uint8_t>(c > 0 && (modelByte & 4) ? 13 : 5);
      rec.offset = static_cast<uint8_t>(weightByte * (c + 1));
      for (int k = 0; k < 3; ++k) rec.coef[k] = (weightByte * (k + 3) + 37 * c) % 256 - 64;
    }
  }
  const int e = state.maxError;
  std::vector<uint8_t> recon = pixels;
  // Kept across inputs, as a coder keeps them across planes: every coding
  // must start from reset tables and an empty stream.
  static kwz::SlowWorkspace encodeSpace, decodeSpace;
  static kwz::BitWriter writer;
  writer.BeginWrite(pixels.size() + kwz::CodingSlack);
  // A plane is coded against its own copy; an image rewrites its pixels.
  const bool plane = bits == 8;
  kwz::SlowEncode(writer, coding, state.channels, encodeSpace, header, pixels.data(),
                  plane && e > 0 ? recon.data() : pixels.data());
  if (!plane || e == 0) recon = pixels;
  if (writer.overflowed() || (e == 0 && pixels != original)) abort();
  const size_t length = writer.FinishWrite();

  kwz::BitReader reader(writer.data(), length);
  std::vector<uint8_t> decoded(pixels.size(), 0xA5);
  if (!kwz::SlowDecode(reader, coding, state.channels, decodeSpace, header, decoded.data())) abort();
  if (reader.readPosition() != length || reader.bad()) abort();
  if (decoded != recon) abort();
  for (size_t i = 0; i < decoded.size(); ++i) {
    if (std::abs(int{decoded[i]} - int{original[i]}) > e) abort();
  }
  return 0;
}
