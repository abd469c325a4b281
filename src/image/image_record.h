// The in-memory image shared by the readers, the writers, the front end and the
// container: one heap block holding the 16 header bytes of the compressed-file
// image header, the pixel rows (top to bottom, no padding) and, when
// PaletteFlag is set, a palette of 3 * 2^bits bytes in blue, green, red order.
//
//   offset  0 u16 width        6 u16 left     10 u8 format (bits | GreyFlag | PaletteFlag)
//           2 u16 height       8 u16 top      11 u8 layout (PackedFlag | container flags)
//           4 u16 rowBytes (low 16 bits)      12 u32 dataSize = height * rowBytes
//
// A row of a wide image can exceed 16 bits (30000 pixels of 24 bits), so the
// record keeps the full 32-bit row size beside the block; the header keeps the
// low 16 bits, which the container's reader ignores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/byte_order.h"

namespace kwz {

inline constexpr uint8_t GreyFlag = 0x40;     // format: pixel values are grey levels
inline constexpr uint8_t PaletteFlag = 0x80;  // format: pixel values index the palette
inline constexpr uint8_t PackedFlag = 0x40;   // layout: sub-byte pixels packed several to a byte
inline constexpr uint8_t BitsMask = 0x3F;     // format: bits per pixel
inline constexpr size_t ImageHeaderSize = 16;

// The header fields as values, for code that sizes an image before it exists.
struct ImageHeader {
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t rowBytes = 0;
  uint16_t left = 0;
  uint16_t top = 0;
  uint8_t format = 0;
  uint8_t layout = 0;
  uint32_t dataSize = 0;

  // The 16 header bytes; rowBytes keeps its low 16 bits.
  void Store(uint8_t* out) const;
  // Reads the 16 header bytes; rowBytes is the stored 16-bit value.
  static ImageHeader Load(const uint8_t* in);
};

// Fills width, height, left = top = 0, format = bits, layout, rowBytes and
// dataSize by the row-size rule. Returns false, leaving the header untouched,
// when the geometry cannot be represented: width or height outside 0..65535,
// bits outside 1..32, or a pixel area above 4 GiB - 1.
bool SetImageGeometry(ImageHeader& header, int width, int height, int bitsPerPixel, bool packed);

class ImageRecord {
 public:
  ImageRecord(const ImageRecord&) = delete;
  ImageRecord& operator=(const ImageRecord&) = delete;

  uint16_t width() const { return Load16(block_.get() + 0); }
  uint16_t height() const { return Load16(block_.get() + 2); }
  uint32_t rowBytes() const { return rowBytes_; }
  uint16_t left() const { return Load16(block_.get() + 6); }
  uint16_t top() const { return Load16(block_.get() + 8); }
  uint8_t format() const { return block_[10]; }
  uint8_t layout() const { return block_[11]; }
  uint32_t dataSize() const { return Load32(block_.get() + 12); }

  void setWidth(uint16_t v) { Store16(block_.get() + 0, v); }
  void setHeight(uint16_t v) { Store16(block_.get() + 2, v); }
  void setRowBytes(uint32_t v) {
    rowBytes_ = v;
    Store16(block_.get() + 4, v);
  }
  void setLeft(uint16_t v) { Store16(block_.get() + 6, v); }
  void setTop(uint16_t v) { Store16(block_.get() + 8, v); }
  void setFormat(uint8_t v) { block_[10] = v; }
  void setLayout(uint8_t v) { block_[11] = v; }

  int bitsPerPixel() const { return format() & BitsMask; }
  bool hasPalette() const { return (format() & PaletteFlag) != 0; }
  bool isGrey() const { return (format() & GreyFlag) != 0; }
  // Bytes of one pixel for the byte-oriented coders: ((bits & 63) + 7) >> 3.
  int bytesPerPixel() const { return (bitsPerPixel() + 7) >> 3; }

  // The 16 header bytes as the container writes them.
  const uint8_t* headerBytes() const { return block_.get(); }
  ImageHeader header() const;

  uint8_t* pixels() { return block_.get() + ImageHeaderSize; }
  const uint8_t* pixels() const { return block_.get() + ImageHeaderSize; }
  uint8_t* row(uint32_t y) { return pixels() + static_cast<size_t>(y) * rowBytes_; }
  const uint8_t* row(uint32_t y) const { return pixels() + static_cast<size_t>(y) * rowBytes_; }

  // The palette sits right after the pixels and exists only while PaletteFlag
  // is set; its address is computed from the header each time.
  uint8_t* palette() { return pixels() + dataSize(); }
  const uint8_t* palette() const { return pixels() + dataSize(); }
  // 3 * 2^bits when PaletteFlag is set, else 0.
  size_t paletteBytes() const;

 private:
  friend std::unique_ptr<ImageRecord> AllocImage(int, int, int, bool, bool);
  ImageRecord(std::unique_ptr<uint8_t[]> block, uint32_t rowBytes)
      : block_(std::move(block)), rowBytes_(rowBytes) {}

  std::unique_ptr<uint8_t[]> block_;
  uint32_t rowBytes_;
};

// Allocates 16 + dataSize + palette + 3 spare bytes. The palette (only for 8
// bits or less when withPalette) is zeroed; pixel bytes are not initialised.
// Returns null when SetImageGeometry refuses the geometry; a failed
// allocation throws std::bad_alloc (the program's handler ends the run).
std::unique_ptr<ImageRecord> AllocImage(int width, int height, int bitsPerPixel, bool withPalette,
                                        bool packed);

// Entry i = (i * (256 >> bits)) in all three bytes, for 2^bits entries.
void MakeGreyPalette(int bitsPerPixel, uint8_t* palette);

// True when the record has a palette and it is the grey ramp of its depth.
bool HasGreyRampPalette(const ImageRecord& image);

// Turns a palette that is the grey ramp (or any palette of a GreyFlag record)
// into a plain grey image by clearing PaletteFlag and setting GreyFlag.
void PaletteToGrey(ImageRecord& image);

}  // namespace kwz
