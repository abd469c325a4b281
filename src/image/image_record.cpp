/*
 * Lays out image records as one block: the header, the pixel rows, an optional palette and three
 * zero bytes. SetImageGeometry picks the row length for a depth and packing, and AllocImage sizes
 * the block from it. The palette helpers build or recognise an even grey ramp and can swap the
 * palette flag for the grey flag.
 */
#include "image/image_record.h"

#include <cstring>

namespace kwz {

// Load reads the fields at these same offsets: five 16-bit values, then format, layout and the
// 32-bit data size at offset 12.
void ImageHeader::Store(uint8_t* out) const {
  Store16(out + 0, width);
  Store16(out + 2, height);
  Store16(out + 4, rowBytes);
  Store16(out + 6, left);
  Store16(out + 8, top);
  out[10] = format;
  out[11] = layout;
  Store32(out + 12, dataSize);
}

ImageHeader ImageHeader::Load(const uint8_t* in) {
  ImageHeader h;
  h.width = Load16(in + 0);
  h.height = Load16(in + 2);
  h.rowBytes = Load16(in + 4);
  h.left = Load16(in + 6);
  h.top = Load16(in + 8);
  h.format = in[10];
  h.layout = in[11];
  h.dataSize = Load32(in + 12);
  return h;
}

bool SetImageGeometry(ImageHeader& header, int width, int height, int bitsPerPixel, bool packed) {
  if (width < 0 || width > 0xFFFF || height < 0 || height > 0xFFFF || bitsPerPixel < 1 ||
      bitsPerPixel > 32) {
    return false;
  }
  const uint32_t w = static_cast<uint32_t>(width);
  uint32_t rowBytes;
  bool packedFlag = false;
  if (bitsPerPixel >= 5 && bitsPerPixel <= 7) {
    rowBytes = w;
  } else if (bitsPerPixel <= 4 && packed) {
    packedFlag = true;
    if (bitsPerPixel == 1) {
      rowBytes = (w + 7) / 8;
    } else if (bitsPerPixel == 2) {
      rowBytes = (w + 3) / 4;
    } else {
      rowBytes = (w + 1) / 2;
    }
  } else if (bitsPerPixel <= 4) {
    // Half a byte per pixel, rounded down to a multiple of 4: width 5 gives 12/2 = 6, then 4;
    // width 9 gives 8.
    rowBytes = ((w + 7) / 2) & ~3u;
  } else {
    // Whole bytes per pixel: 24 bits gives 3, and 12 bits gives 2.
    rowBytes = w * ((static_cast<uint32_t>(bitsPerPixel) + 7) / 8);
  }
  const uint64_t dataSize = static_cast<uint64_t>(rowBytes) * static_cast<uint32_t>(height);
  // The data size is kept in 32 bits, so a larger product is refused.
  if (dataSize > 0xFFFFFFFFu) return false;

  header.width = static_cast<uint16_t>(width);
  header.height = static_cast<uint16_t>(height);
  header.left = 0;
  header.top = 0;
  header.format = static_cast<uint8_t>(bitsPerPixel);
  header.layout = packedFlag ? PackedFlag : 0;
  header.rowBytes = rowBytes;
  header.dataSize = static_cast<uint32_t>(dataSize);
  return true;
}

ImageHeader ImageRecord::header() const {
  ImageHeader h = ImageHeader::Load(block_.get());
  // Store keeps only 16 bits of the row length, so rowBytes_ replaces the value that was loaded.
  h.rowBytes = rowBytes_;
  return h;
}

size_t ImageRecord::paletteBytes() const {
  return hasPalette() ? size_t{3} << (bitsPerPixel() & 31) : 0;
}

std::unique_ptr<ImageRecord> AllocImage(int width, int height, int bitsPerPixel, bool withPalette,
                                        bool packed) {
  ImageHeader h;
  if (!SetImageGeometry(h, width, height, bitsPerPixel, packed)) return nullptr;
  // Only depths up to 8 get a palette, which is marked by a flag in format.
  const bool palette = withPalette && bitsPerPixel <= 8;
  if (palette) h.format |= PaletteFlag;
  const size_t paletteBytes = palette ? size_t{3} << bitsPerPixel : 0;
  const size_t total = ImageHeaderSize + h.dataSize + paletteBytes + 3;

  std::unique_ptr<uint8_t[]> block(new uint8_t[total]);
  h.Store(block.get());
  uint8_t* tail = block.get() + ImageHeaderSize + h.dataSize;
  std::memset(tail, 0, paletteBytes + 3);
  return std::unique_ptr<ImageRecord>(new ImageRecord(std::move(block), h.rowBytes));
}

void MakeGreyPalette(int bitsPerPixel, uint8_t* palette) {
  const int entries = 1 << bitsPerPixel;
  // At 2 bits the step is 64, giving the greys 0, 64, 128 and 192.
  const int step = 256 >> bitsPerPixel;
  for (int i = 0; i < entries; ++i) {
    const uint8_t g = static_cast<uint8_t>(i * step);
    palette[3 * i + 0] = g;
    palette[3 * i + 1] = g;
    palette[3 * i + 2] = g;
  }
}

bool HasGreyRampPalette(const ImageRecord& image) {
  if (!image.hasPalette()) return false;
  const int bits = image.bitsPerPixel();
  const int entries = 1 << bits;
  const int step = 256 >> bits;
  const uint8_t* pal = image.palette();
  for (int i = 0; i < entries; ++i) {
    const int g = i * step;
    // Only the exact ramp that MakeGreyPalette builds counts, so a 2-bit ramp that ends at 255
    // does not.
    if (pal[3 * i] != g || pal[3 * i + 1] != g || pal[3 * i + 2] != g) return false;
  }
  return true;
}

void PaletteToGrey(ImageRecord& image) {
  if (!image.hasPalette()) return;
  const uint8_t format = image.format();
  // When isGrey() already holds, only the palette flag is dropped; otherwise the grey flag
  // replaces it only for a grey ramp.
  if (image.isGrey()) {
    image.setFormat(static_cast<uint8_t>(format & ~PaletteFlag));
    return;
  }
  if (!HasGreyRampPalette(image)) return;
  image.setFormat(static_cast<uint8_t>((format & ~PaletteFlag) | GreyFlag));
}

}  // namespace kwz
