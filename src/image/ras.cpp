#include "image/ras.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "image/file_bytes.h"
#include "image/pixel_values.h"

namespace kwz {

namespace {

constexpr size_t RasHeaderSize = 32;
constexpr uint32_t TypeByteEncoded = 2;
constexpr uint32_t TypeRgb = 3;
constexpr uint32_t MapNone = 0;
constexpr uint32_t MapRgb = 1;
constexpr uint8_t RunMark = 0x80;

struct RasHeader {
  uint32_t magic, width, height, depth, length, type, mapType, mapLength;
};

uint32_t Swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

RasHeader LoadHeader(const uint8_t* p) {
  uint32_t f[8];
  for (int i = 0; i < 8; ++i) f[i] = Load32(p + 4 * i);
  if (f[0] == RasMagicSwapped) {
    for (uint32_t& v : f) v = Swap32(v);
  }
  return {f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]};
}

// The map holds n red, then n green, then n blue bytes; the record keeps at
// most the 2^bits entries its palette has room for.
void LoadColourMap(const uint8_t* map, uint32_t mapLength, ImageRecord& image) {
  const size_t n = mapLength / 3;
  const size_t entries = std::min(n, size_t{1} << image.bitsPerPixel());
  uint8_t* palette = image.palette();
  for (size_t i = 0; i < entries; ++i) {
    palette[3 * i + 0] = map[2 * n + i];
    palette[3 * i + 1] = map[n + i];
    palette[3 * i + 2] = map[i];
  }
}

// Writes the decoded byte stream (the file's rows with their even-length
// padding) into the record, dropping the pad byte of odd-length rows.
class PaddedRowSink {
 public:
  PaddedRowSink(ImageRecord& image, uint64_t fileRowBytes)
      : image_(image), fileRowBytes_(fileRowBytes) {}

  bool full() const { return y_ >= image_.height(); }

  void Put(uint8_t v) {
    if (x_ < image_.rowBytes()) image_.row(y_)[x_] = v;
    if (++x_ == fileRowBytes_) {
      x_ = 0;
      ++y_;
    }
  }

 private:
  ImageRecord& image_;
  uint64_t fileRowBytes_;
  uint64_t x_ = 0;
  uint32_t y_ = 0;
};

// 0x80 0 is one literal 0x80, 0x80 c v (c > 0) is v repeated c + 1 times,
// any other byte is itself. A run past the end of the image is cut there.
bool DecodeBytes(const uint8_t* src, size_t size, PaddedRowSink& sink) {
  size_t i = 0;
  while (!sink.full()) {
    if (i >= size) return false;
    const uint8_t b = src[i++];
    if (b != RunMark) {
      sink.Put(b);
      continue;
    }
    if (i >= size) return false;
    const uint8_t count = src[i++];
    if (count == 0) {
      sink.Put(RunMark);
      continue;
    }
    if (i >= size) return false;
    const uint8_t value = src[i++];
    for (int k = 0; k <= count && !sink.full(); ++k) sink.Put(value);
  }
  return true;
}

// Packed rows keep the bits after their last pixel at zero, whatever the
// file had there.
void ClearRowTail(ImageRecord& image) {
  if (!(image.layout() & PackedFlag)) return;
  const int bits = image.bitsPerPixel() == 3 ? 4 : image.bitsPerPixel();
  const uint64_t spareBits = uint64_t{image.rowBytes()} * 8 - uint64_t{image.width()} * bits;
  if (spareBits == 0) return;
  const uint8_t keep = static_cast<uint8_t>(0xFF << spareBits);
  for (uint32_t y = 0; y < image.height(); ++y) image.row(y)[image.rowBytes() - 1] &= keep;
}

// Red, green, blue order becomes blue, green, red.
void SwapRedBlue(ImageRecord& image) {
  const int bytes = image.bitsPerPixel() / 8;
  uint8_t* p = image.pixels();
  const uint8_t* end = p + image.dataSize();
  for (; p + bytes <= end; p += bytes) std::swap(p[0], p[2]);
}

}  // namespace

ReadResult ReadRasFile(const std::string& path, const ReadLimits& limits) {
  std::vector<uint8_t> file;
  if (std::string error = ReadWholeFile(path, file); !error.empty()) return Refused(error);
  if (file.size() < RasHeaderSize) return Refused("ends inside the Sun raster header");
  const RasHeader h = LoadHeader(file.data());
  if (h.magic != RasMagic) return Refused(NotAnImageFile);
  if (h.type > TypeRgb) {
    return Refused("Sun raster type " + std::to_string(h.type) + " is not supported");
  }
  if (h.mapType != MapNone && h.mapType != MapRgb) {
    return Refused("Sun raster colour map type " + std::to_string(h.mapType) + " is not supported");
  }
  if (h.width < 1 || h.width > 0xFFFF || h.height < 1 || h.height > 0xFFFF) {
    return Refused("Sun raster size " + std::to_string(h.width) + "x" + std::to_string(h.height) +
                   " is not supported (1 to 65535 pixels each way)");
  }
  ImageHeader geometry;
  if (!SetImageGeometry(geometry, static_cast<int>(h.width), static_cast<int>(h.height),
                        static_cast<int>(h.depth), true)) {
    return Refused("Sun raster depth of " + std::to_string(h.depth) + " bits is not supported");
  }

  // The map takes mapLength bytes; the pixels follow it.
  if (h.mapLength > file.size() - RasHeaderSize) return Refused("ends inside the colour map");
  const uint8_t* data = file.data() + RasHeaderSize + h.mapLength;
  const size_t dataSize = file.size() - RasHeaderSize - h.mapLength;

  // Refuse sizes the file cannot hold before allocating for them: a stored
  // row takes its even-padded length, an encoded run of 3 bytes at most 256.
  const uint64_t fileRowBytes = (uint64_t{geometry.rowBytes} + 1) & ~uint64_t{1};
  const uint64_t fileBytes = fileRowBytes * geometry.height;
  if (h.type == TypeByteEncoded ? (dataSize + 2) / 3 * 256 < fileBytes : dataSize < fileBytes) {
    return Refused(EndsInsideImageData);
  }
  if (std::string reason = PixelLimitReason(h.width, h.height, limits); !reason.empty()) {
    return Refused(reason);
  }

  const bool withMap = h.mapType == MapRgb;
  std::unique_ptr<ImageRecord> image =
      AllocImage(static_cast<int>(h.width), static_cast<int>(h.height), static_cast<int>(h.depth),
                 withMap, true);
  if (!image) return Refused("Sun raster image is too large");
  if (image->hasPalette()) {
    LoadColourMap(file.data() + RasHeaderSize, h.mapLength, *image);
  } else if (!withMap && h.depth <= 8) {
    image->setFormat(image->format() | GreyFlag);
  }

  if (h.type == TypeByteEncoded) {
    PaddedRowSink sink(*image, fileRowBytes);
    if (!DecodeBytes(data, dataSize, sink)) return Refused(EndsInsideImageData);
  } else {
    for (uint32_t y = 0; y < image->height(); ++y) {
      std::memcpy(image->row(y), data + fileRowBytes * y, image->rowBytes());
    }
    if (h.type == TypeRgb && (h.depth == 24 || h.depth == 32)) SwapRedBlue(*image);
  }
  ClearRowTail(*image);
  CutValuesToDepth(*image);
  ReadResult result;
  result.image = std::move(image);
  return result;
}

std::unique_ptr<ImageRecord> ReadRas(const std::string& path) {
  return ReadRasFile(path, {}).image;
}

}  // namespace kwz
