#include <algorithm>
#include <cstring>

#include "image/bmp_format.h"
#include "image/bmp_rle.h"
#include "image/image_io.h"

namespace kwz {

namespace {

// Escape values that follow a zero count.
constexpr uint8_t EndOfLine = 0;
constexpr uint8_t EndOfBitmap = 1;
constexpr uint8_t Delta = 2;

// Pixel x of a 4-bit row, high nibble first.
void PutNibble(uint8_t* row, uint32_t x, uint8_t value) {
  uint8_t& byte = row[x >> 1];
  if (x & 1) {
    byte = static_cast<uint8_t>((byte & 0xF0) | (value & 0x0F));
  } else {
    byte = static_cast<uint8_t>((byte & 0x0F) | (value << 4));
  }
}

}  // namespace

std::string DecodeBmpRle(const uint8_t* data, size_t size, bool topDown, ImageRecord& image) {
  const std::string ended = EndsInsideImageData;
  const std::string outside = "run-length data place pixels outside the image";
  const bool nibbles = image.bitsPerPixel() == 4;
  // Pixels a record row holds; for RLE4 this includes the spare nibble of an
  // odd width.
  const uint32_t recordUnits = nibbles ? image.rowBytes() * 2 : image.rowBytes();
  // Pixels a row of the file may code: some writers also code the padding of
  // an uncompressed row (up to a multiple of 4 bytes). Those are dropped;
  // anything beyond is refused.
  const uint64_t paddedBytes = bmp::PaddedRowBytes(image.rowBytes());
  const uint32_t rowUnits = static_cast<uint32_t>(nibbles ? paddedBytes * 2 : paddedBytes);
  const uint32_t height = image.height();
  uint32_t fileRow = 0;  // rows in data order; always below height
  uint32_t x = 0;        // next pixel in the row, at most rowUnits
  size_t pos = 0;

  const auto currentRow = [&] { return image.row(topDown ? fileRow : height - 1 - fileRow); };

  for (;;) {
    if (size - pos < 2) return ended;
    const uint8_t count = data[pos];
    const uint8_t value = data[pos + 1];
    pos += 2;

    if (count > 0) {  // a run of count copies
      if (count > rowUnits - x) return outside;
      uint8_t* row = currentRow();
      const uint32_t kept = x < recordUnits ? std::min<uint32_t>(count, recordUnits - x) : 0;
      if (nibbles) {
        const uint8_t high = static_cast<uint8_t>(value >> 4);
        const uint8_t low = static_cast<uint8_t>(value & 0x0F);
        for (uint32_t k = 0; k < kept; ++k) PutNibble(row, x + k, (k & 1) ? low : high);
      } else {
        if (kept > 0) std::memset(row + x, value, kept);
      }
      x += count;
      continue;
    }

    switch (value) {
      case EndOfLine:
        x = 0;
        if (++fileRow == height) return {};
        break;
      case EndOfBitmap:
        return {};
      case Delta: {
        if (size - pos < 2) return ended;
        const uint32_t dx = data[pos];
        const uint32_t dy = data[pos + 1];
        pos += 2;
        if (dx > rowUnits - x || dy >= height - fileRow) return outside;
        x += dx;
        fileRow += dy;
        break;
      }
      default: {  // absolute mode: value pixels, stored padded to an even byte count
        const uint32_t n = value;
        const size_t bytes = nibbles ? (n + 1) / 2 : n;
        const size_t stored = (bytes + 1) & ~size_t{1};
        if (size - pos < stored) return ended;
        if (n > rowUnits - x) return outside;
        uint8_t* row = currentRow();
        const uint8_t* src = data + pos;
        const uint32_t kept = x < recordUnits ? std::min(n, recordUnits - x) : 0;
        if (nibbles) {
          for (uint32_t k = 0; k < kept; ++k) {
            const uint8_t byte = src[k >> 1];
            PutNibble(row, x + k, (k & 1) ? (byte & 0x0F) : static_cast<uint8_t>(byte >> 4));
          }
        } else {
          if (kept > 0) std::memcpy(row + x, src, kept);
        }
        pos += stored;
        x += n;
        break;
      }
    }
  }
}

}  // namespace kwz
