#include <cstdio>
#include <cstring>
#include <vector>

#include "image/file_bytes.h"
#include "image/tga.h"
#include "image/tga_format.h"
#include "image/tga_rle.h"

namespace kwz {

namespace {

bool AcceptedType(uint8_t type) {
  return (type >= tga::TypeMapped && type <= tga::TypeGrey) ||
         (type >= tga::TypeMapped + tga::RleTypeOffset && type <= tga::TypeGrey + tga::RleTypeOffset);
}

// Puts one file row (width pixels of pixelBytes bytes, in file order) into
// record row y. Rows stored right to left are mirrored pixel by pixel. Files
// of 8 bits or less hold one byte per pixel; values are cut to the depth so
// that they stay inside the palette, and depths up to 4 are packed into the
// record row most significant bits first (3 bits taking a 4-bit field).
void StoreRow(const uint8_t* src, ImageRecord& image, uint32_t y, unsigned pixelBytes,
              bool rightToLeft) {
  const uint32_t width = image.width();
  const int depth = image.bitsPerPixel();
  uint8_t* dst = image.row(y);
  if (depth > 8 && !rightToLeft) {
    std::memcpy(dst, src, size_t{width} * pixelBytes);
    return;
  }
  if (depth > 8) {
    for (uint32_t x = 0; x < width; ++x) {
      std::memcpy(dst + size_t{x} * pixelBytes, src + size_t{width - 1 - x} * pixelBytes,
                  pixelBytes);
    }
    return;
  }
  const uint8_t mask = static_cast<uint8_t>((1u << depth) - 1);
  if (depth > 4) {
    for (uint32_t x = 0; x < width; ++x) dst[x] = src[rightToLeft ? width - 1 - x : x] & mask;
    return;
  }
  const unsigned field = depth == 3 ? 4 : static_cast<unsigned>(depth);
  std::memset(dst, 0, image.rowBytes());
  for (uint32_t x = 0; x < width; ++x) {
    const uint8_t value = src[rightToLeft ? width - 1 - x : x] & mask;
    const uint32_t bit = x * field;
    dst[bit >> 3] |= static_cast<uint8_t>(value << (8 - field - (bit & 7)));
  }
}

// TGA has no signature: a file is taken for one when its colour map type is
// 0 or 1 and its image type one the reader takes. Text never starts so.
bool LooksLikeTga(const std::vector<uint8_t>& file) {
  return file.size() > tga::ImageTypeAt && file[tga::MapTypeAt] <= 1 &&
         AcceptedType(file[tga::ImageTypeAt]);
}

}  // namespace

ReadResult ReadTgaFile(const std::string& path, const ReadLimits& limits) {
  std::vector<uint8_t> file;
  if (std::string error = ReadWholeFile(path, file); !error.empty()) return Refused(error);
  // A file that does not even start like a TGA header is taken for what it
  // most likely is: something else.
  if (!LooksLikeTga(file)) return Refused(NotAnImageFile);
  if (file.size() < tga::HeaderSize) return Refused("ends inside the TGA header");
  const uint8_t* h = file.data();
  const uint8_t type = h[tga::ImageTypeAt];
  const uint32_t mapFirst = Load16(h + tga::MapFirstAt);
  const uint32_t mapLength = Load16(h + tga::MapLengthAt);
  const uint8_t mapEntryBits = h[tga::MapEntryBitsAt];
  const uint32_t width = Load16(h + tga::WidthAt);
  const uint32_t height = Load16(h + tga::HeightAt);
  const int depth = h[tga::DepthAt];
  const uint8_t descriptor = h[tga::DescriptorAt];

  if (depth < 1 || depth > 32) {
    return Refused("TGA depth of " + std::to_string(depth) + " bits is not supported");
  }
  if (descriptor & tga::Interleave) return Refused("TGA interleaved rows are not supported");
  if (mapEntryBits != 0 && mapEntryBits != tga::MapEntryBits) {
    return Refused("TGA colour map entries of " + std::to_string(mapEntryBits) +
                   " bits are not supported");
  }
  // A map needs entries of 24 bits and pixels that can index it.
  if (mapLength != 0 && mapEntryBits == 0) return Refused("TGA colour map has no entry size");
  if (mapLength != 0 && depth > 8) {
    return Refused("TGA colour map with " + std::to_string(depth) + "-bit pixels is not supported");
  }
  const bool rle = type > tga::RleTypeOffset;
  const bool grey = (type & 7) == tga::TypeGrey;
  // Grey levels exist for 8 bits or less only; an empty image is no image.
  if (grey && depth > 8) {
    return Refused("TGA grey depth of " + std::to_string(depth) + " bits is not supported");
  }
  if (width == 0 || height == 0) return Refused("TGA image is empty (0 pixels)");

  size_t pos = tga::HeaderSize + h[tga::IdLengthAt];
  const size_t mapBytes = size_t{3} * mapLength;
  if (file.size() < pos || file.size() - pos < mapBytes) {
    return Refused("ends inside the colour map");
  }

  // The colour table of the record, 2^depth entries, or none.
  std::vector<uint8_t> table;
  if (grey && (depth == 3 || (depth >= 5 && depth <= 7))) {
    // Grey depths that a grey record does not take become a grey-ramp map.
    table.resize(size_t{3} << depth);
    MakeGreyPalette(depth, table.data());
  } else if (mapLength != 0) {
    // Entries past 2^depth cannot be indexed by any pixel and are dropped.
    table.assign(size_t{3} << depth, 0);
    const size_t entries = size_t{1} << depth;
    for (size_t i = 0; i < mapLength && mapFirst + i < entries; ++i) {
      std::memcpy(&table[3 * (mapFirst + i)], h + pos + 3 * i, 3);
    }
  }
  pos += mapBytes;  // a map is skipped even when a grey ramp replaces it

  const unsigned pixelBytes = (static_cast<unsigned>(depth) + 7) / 8;
  const uint64_t stride = uint64_t{width} * pixelBytes;
  const size_t available = file.size() - pos;
  // Refuse data too short for the image before allocating for it: plain rows
  // need every byte, run-length rows at least one run packet per 128 pixels.
  const uint64_t packetsPerRow = (width + tga::MaxPacketPixels - 1) / tga::MaxPacketPixels;
  const uint64_t needed = rle ? height * packetsPerRow * (1 + pixelBytes) : height * stride;
  if (available < needed) return Refused(EndsInsideImageData);
  if (std::string reason = PixelLimitReason(width, height, limits); !reason.empty()) {
    return Refused(reason);
  }

  std::unique_ptr<ImageRecord> image = AllocImage(static_cast<int>(width),
                                                  static_cast<int>(height), depth,
                                                  !table.empty(), true);
  if (!image) return Refused("TGA image is too large");
  if (!table.empty()) std::memcpy(image->palette(), table.data(), table.size());
  if (grey && table.empty()) image->setFormat(static_cast<uint8_t>(image->format() | GreyFlag));

  const bool topDown = (descriptor & tga::TopDown) != 0;
  const bool rightToLeft = (descriptor & tga::RightToLeft) != 0;
  std::vector<uint8_t> rowBuffer(rle ? stride : 0);
  for (uint32_t r = 0; r < height; ++r) {
    const uint32_t y = topDown ? r : height - 1 - r;
    const uint8_t* src;
    if (rle) {
      bool ended = false;
      if (!DecodeTgaRow(file.data(), file.size(), pos, rowBuffer.data(), width, pixelBytes,
                        &ended)) {
        return Refused(ended ? EndsInsideImageData : "run-length packet crosses the end of a row");
      }
      src = rowBuffer.data();
    } else {
      src = file.data() + pos + r * stride;
    }
    StoreRow(src, *image, y, pixelBytes, rightToLeft);
  }
  ReadResult result;
  result.image = std::move(image);
  return result;
}

std::unique_ptr<ImageRecord> ReadTga(const std::string& path) {
  return ReadTgaFile(path, {}).image;
}

}  // namespace kwz
