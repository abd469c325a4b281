#include "image/tga_rle.h"

#include <cstring>

#include "image/tga_format.h"

namespace kwz {

bool DecodeTgaRow(const uint8_t* data, size_t end, size_t& pos, uint8_t* row, uint32_t width,
                  unsigned pixelBytes, bool* dataEnded) {
  bool ignored = false;
  bool& ended = dataEnded ? *dataEnded : ignored;
  ended = true;
  uint32_t x = 0;
  while (x < width) {
    if (pos >= end) return false;
    const uint8_t header = data[pos++];
    const uint32_t count = (header & 0x7Fu) + 1;
    if (count > width - x) {
      ended = false;
      return false;
    }
    uint8_t* out = row + static_cast<size_t>(x) * pixelBytes;
    if (header & 0x80) {
      if (end - pos < pixelBytes) return false;
      for (uint32_t i = 0; i < count; ++i) std::memcpy(out + i * pixelBytes, data + pos, pixelBytes);
      pos += pixelBytes;
    } else {
      const size_t bytes = size_t{count} * pixelBytes;
      if (end - pos < bytes) return false;
      std::memcpy(out, data + pos, bytes);
      pos += bytes;
    }
    x += count;
  }
  ended = false;
  return true;
}

namespace {

// Pixels equal to the one at x, counting it, up to the end of the row and
// at most one packet's worth (so that a long run costs linear time).
uint32_t RunLength(const uint8_t* row, uint32_t x, uint32_t width, unsigned pixelBytes) {
  const uint8_t* first = row + static_cast<size_t>(x) * pixelBytes;
  uint32_t n = 1;
  while (n < tga::MaxPacketPixels && x + n < width &&
         std::memcmp(first, first + size_t{n} * pixelBytes, pixelBytes) == 0) {
    ++n;
  }
  return n;
}

}  // namespace

void EncodeTgaRow(const uint8_t* row, uint32_t width, unsigned pixelBytes,
                  std::vector<uint8_t>& out) {
  const uint32_t minRun = pixelBytes == 1 ? 3 : 2;
  size_t rawHeader = 0;   // position of the open raw packet's header byte
  uint32_t rawCount = 0;  // pixels in it; 0 means no packet is open
  auto closeRaw = [&] {
    if (rawCount > 0) out[rawHeader] = static_cast<uint8_t>(rawCount - 1);
    rawCount = 0;
  };
  uint32_t x = 0;
  while (x < width) {
    const uint8_t* pixel = row + static_cast<size_t>(x) * pixelBytes;
    const uint32_t run = RunLength(row, x, width, pixelBytes);
    if (run >= minRun) {
      // A run longer than 128 is split; a tail below the minimum is met
      // again by the next turn and goes into a raw packet.
      closeRaw();
      out.push_back(static_cast<uint8_t>(0x80 + run - 1));
      out.insert(out.end(), pixel, pixel + pixelBytes);
      x += run;
      continue;
    }
    if (rawCount == tga::MaxPacketPixels) closeRaw();
    if (rawCount == 0) {
      rawHeader = out.size();
      out.push_back(0);
    }
    out.insert(out.end(), pixel, pixel + pixelBytes);
    ++rawCount;
    ++x;
  }
  closeRaw();
}

}  // namespace kwz
