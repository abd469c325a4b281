/*
 * Converts between the library's image views and image records. RecordOfView checks a view,
 * allocates a record of 8, 24 or 32 bits and copies the samples in, swapping red and blue.
 * ImageOfRecord unpacks a decoded record of any depth into one byte per sample: palette indices
 * become three colour bytes, and 15- and 16-bit pixels become three widened bytes. The output
 * channel count follows from the record's depth and palette.
 */
#include "api/pixel_forms.h"

#include <cstring>
#include <string>

#include "platform/byte_order.h"

namespace kwz {

namespace {

// The checks run in order: channels, then emptiness, then size, then pixels. So an empty view with
// null pixels is reported as empty.
void CheckView(const ImageView& view) {
  const auto refuse = [](const std::string& why) { throw Error(Status::InvalidArgument, why); };
  if (view.channels != 1 && view.channels != 3 && view.channels != 4) {
    refuse("an image has 1 (grey), 3 (RGB) or 4 (RGBA) channels, not " +
           std::to_string(view.channels));
  }
  if (view.width == 0 || view.height == 0) refuse("the image is empty");
  if (view.width > 65535 || view.height > 65535) {
    refuse("width and height are at most 65535, the image is " + std::to_string(view.width) +
           " x " + std::to_string(view.height));
  }
  if (!view.pixels) refuse("the view has no pixels");
}

// Copies the view's samples into the record's rows, reversing the order of
// the first three (red, green, blue becomes blue, green, red).
void CopySamples(const ImageView& view, ImageRecord& record) {
  const uint32_t n = view.channels;
  // Only packed grey rows take the memcpy path; packed colour still goes pixel by pixel for the
  // swap.
  const bool packed = view.pixelStride == static_cast<std::ptrdiff_t>(n) && view.channelStride == 1;
  for (uint32_t y = 0; y < view.height; ++y) {
    // The offset is computed in ptrdiff_t, so the stride arithmetic is signed.
    const uint8_t* in = view.pixels + static_cast<std::ptrdiff_t>(y) * view.rowStride;
    uint8_t* out = record.row(y);
    if (packed && n == 1) {
      std::memcpy(out, in, view.width);
      continue;
    }
    const std::ptrdiff_t c = view.channelStride;
    for (uint32_t x = 0; x < view.width; ++x, in += view.pixelStride, out += n) {
      if (n == 1) {
        out[0] = in[0];
        continue;
      }
      // in[2 * c] is the view's third sample, blue, which becomes the record's first.
      out[0] = in[2 * c];
      out[1] = in[c];
      out[2] = in[0];
      if (n == 4) out[3] = in[3 * c];
    }
  }
}

// Sub-byte pixels of a decoded record are packed: 1 and 2 bits 8 and 4 to a
// byte, 3 and 4 bits in nibbles, the first pixel in the high bits.
uint8_t PackedValue(const uint8_t* row, uint32_t x, int bits) {
  // A 3-bit pixel takes a full nibble. For example, bits 2 and x 5 give perByte 4 and shift 8 - 2
  // × 2 = 4, so the value is bits 5 and 4 of row[1], masked with 3.
  const int width = bits == 3 ? 4 : bits;
  const int perByte = 8 / width;
  const int shift = 8 - width * (static_cast<int>(x % perByte) + 1);
  return static_cast<uint8_t>((row[x / perByte] >> shift) & ((1 << width) - 1));
}

// The number of channels a record of this format gives.
uint32_t ChannelsOf(const ImageRecord& record) {
  const int bits = record.bitsPerPixel();
  // Paletted depths of 8 bits or fewer expand to three colour bytes; others are one grey byte.
  if (bits <= 8) return record.hasPalette() ? 3 : 1;
  if (bits == 15 || bits == 16 || bits == 24) return 3;
  // Any other depth keeps one output byte per record byte, e.g. 32 bits gives 4 channels.
  return static_cast<uint32_t>(record.bytesPerPixel());
}

}  // namespace

std::unique_ptr<ImageRecord> RecordOfView(const ImageView& view) {
  CheckView(view);
  // One byte per channel: 8, 24 or 32 bits.
  const int bits = static_cast<int>(8 * view.channels);
  std::unique_ptr<ImageRecord> record =
      AllocImage(static_cast<int>(view.width), static_cast<int>(view.height), bits, false, true);
  // A null record from AllocImage is reported as an image too large to hold.
  if (!record) throw Error(Status::InvalidArgument, "the image holds more than 4 GiB of pixels");
  // A one-channel view is marked grey, not as an 8-bit image of another kind.
  if (view.channels == 1) record->setFormat(static_cast<uint8_t>(8 | GreyFlag));
  CopySamples(view, *record);
  return record;
}

Image ImageOfRecord(const ImageRecord& record) {
  Image image;
  image.width = record.width();
  image.height = record.height();
  image.bitsPerPixel = record.bitsPerPixel();
  image.channels = ChannelsOf(record);
  const uint32_t n = image.channels;
  const int bits = image.bitsPerPixel;
  // The product is computed in size_t, so 65535 × 65535 × 4 does not overflow 32 bits.
  image.pixels.resize(size_t{image.width} * image.height * n);
  uint8_t* out = image.pixels.data();
  const uint8_t* palette = record.hasPalette() ? record.palette() : nullptr;
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t* row = record.row(y);
    // Covers 24, 32 and any other depth of whole bytes above 8. Bytes are copied as they stand,
    // and only 24 and 32 bits swap the first and third.
    if (bits > 8 && bits != 15 && bits != 16) {
      // Whole bytes per pixel; 24 and 32 bits turn to red, green, blue.
      const uint32_t bytes = static_cast<uint32_t>(record.bytesPerPixel());
      const bool colour = bits == 24 || bits == 32;
      for (uint32_t x = 0; x < image.width; ++x, row += bytes, out += n) {
        std::memcpy(out, row, bytes);
        if (colour) {
          // The swap reads from row, not out, so memcpy having already written out does not
          // matter.
          out[0] = row[2];
          out[2] = row[0];
        }
      }
      continue;
    }
    for (uint32_t x = 0; x < image.width; ++x, out += n) {
      if (bits == 15 || bits == 16) {
        // Red in bits 10-14, green 5-9, blue 0-4, widened by repeating the top bits.
        const uint32_t v = Load16(row + 2 * x);
        for (uint32_t c = 0; c < 3; ++c) {
          // For example, a field of 31 gives 248 | 7 = 255, and a field of 16 gives 128 | 4 = 132.
          const uint32_t five = (v >> (10 - 5 * c)) & 31;
          out[c] = static_cast<uint8_t>(five << 3 | five >> 2);
        }
        continue;
      }
      // Depths 5 to 8 take one byte per pixel; below 5 the pixels are packed.
      const uint8_t value = bits >= 5 ? row[x] : PackedValue(row, x, bits);
      if (palette) {
        // Each palette entry is three bytes in blue, green, red order, reversed here into red,
        // green, blue.
        const uint8_t* entry = palette + 3 * size_t{value};
        out[0] = entry[2];
        out[1] = entry[1];
        out[2] = entry[0];
      } else {
        out[0] = value;
      }
    }
  }
  return image;
}

}  // namespace kwz
