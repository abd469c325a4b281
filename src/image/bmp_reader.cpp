#include <cstdio>
#include <cstring>
#include <vector>

#include "image/bmp.h"
#include "image/bmp_bitfields.h"
#include "image/bmp_format.h"
#include "image/bmp_info.h"
#include "image/bmp_metadata.h"
#include "image/bmp_rle.h"
#include "image/file_bytes.h"
#include "image/pixel_values.h"
#include "platform/byte_order.h"

namespace kwz {

namespace {

// Clears the bits after the last pixel of every packed row, which a file may
// fill with anything but the record keeps at zero.
void ClearRowPadding(ImageRecord& image) {
  if (!(image.layout() & PackedFlag)) return;
  const int bits = image.bitsPerPixel();
  const uint64_t usedBits = uint64_t{image.width()} * static_cast<unsigned>(bits == 3 ? 4 : bits);
  const uint64_t spareBits = uint64_t{image.rowBytes()} * 8 - usedBits;
  if (spareBits == 0 || image.rowBytes() == 0) return;
  const uint8_t keep = static_cast<uint8_t>(0xFF << spareBits);
  for (uint32_t y = 0; y < image.height(); ++y) image.row(y)[image.rowBytes() - 1] &= keep;
}

void LoadPalette(const uint8_t* file, const BmpInfo& info, ImageRecord& image) {
  const uint8_t* src = file + info.paletteAt;
  uint8_t* palette = image.palette();
  for (size_t i = 0; i < info.paletteEntries; ++i) {
    std::memcpy(palette + 3 * i, src + info.paletteEntrySize * i, 3);
  }
}

// Record row y takes file row r: the file's rows run bottom-up unless topDown.
uint32_t RecordRow(const BmpInfo& info, uint32_t r) {
  return info.topDown ? r : static_cast<uint32_t>(info.height) - 1 - r;
}

// The density and profile of the file, or null when it gives neither. A
// profile whose place lies outside the file is left out, not refused: the
// pixels are still good.
std::unique_ptr<AttachedBlock> ColourInfoBlock(const uint8_t* file, size_t size,
                                               const BmpInfo& info) {
  BmpColourInfo colour;
  colour.density[0] = info.density[0];
  colour.density[1] = info.density[1];
  if (info.headerSize >= bmp::V4HeaderSize) {
    std::memcpy(colour.colourSpace, file + bmp::ColourSpaceAt, bmp::ColourSpaceSize);
  }
  if (info.headerSize >= bmp::V5HeaderSize) {
    colour.intent = Load32(file + bmp::IntentAt);
    const uint64_t at = bmp::FileHeaderSize + uint64_t{Load32(file + bmp::ProfileOffsetAt)};
    const uint64_t n = Load32(file + bmp::ProfileSizeAt);
    const uint32_t type = colour.colourSpaceType();
    if ((type == bmp::ColourSpaceEmbedded || type == bmp::ColourSpaceLinked) && n > 0 &&
        at <= size && size - at >= n) {
      colour.profile.assign(file + at, file + at + n);
    }
  }
  if (!colour.hasDensity() && colour.profile.empty()) return nullptr;
  return BuildBmpMetadata(colour);
}

}  // namespace

ReadResult ReadBmpFile(const std::string& path, const ReadLimits& limits) {
  std::vector<uint8_t> file;
  if (std::string error = ReadWholeFile(path, file); !error.empty()) return Refused(error);
  BmpInfo info;
  if (std::string reason = ReadBmpInfo(file.data(), file.size(), info); !reason.empty()) {
    return Refused(reason);
  }
  const uint8_t* p = file.data();
  const int width = static_cast<int>(info.width);
  const int height = static_cast<int>(info.height);

  const bool bitFields = info.compression == bmp::CompressionBitFields;
  const BmpFieldLayout layout =
      bitFields ? ClassifyBmpMasks(info.masks, info.bits) : BmpFieldLayout::Raw16;
  const int recordBits = bitFields ? BmpFieldRecordBits(layout, info.masks) : info.bits;
  const bool rle = info.compression == bmp::CompressionRle8 ||
                   info.compression == bmp::CompressionRle4;

  // The file's rows; bit-field pixels are converted from them.
  ImageHeader fileRows;
  if (!SetImageGeometry(fileRows, width, height, info.bits, true)) {
    return Refused("BMP image of " + std::to_string(width) + "x" + std::to_string(height) +
                   " pixels is too large");
  }
  const uint64_t stride = bmp::PaddedRowBytes(fileRows.rowBytes);
  if (info.dataOffset > file.size()) return Refused("ends before the image data");
  if (!rle) {
    // The last row's padding may be missing from the file.
    const uint64_t needed = stride * (fileRows.height - 1u) + fileRows.rowBytes;
    if (file.size() - info.dataOffset < needed) return Refused(EndsInsideImageData);
  }
  // Run-length data may leave every row to the end-of-bitmap escape, so a
  // small file can declare any size: the limit holds it.
  if (std::string reason = PixelLimitReason(fileRows.width, fileRows.height, limits);
      !reason.empty()) {
    return Refused(reason);
  }

  std::unique_ptr<ImageRecord> image = AllocImage(width, height, recordBits, info.bits <= 8, true);
  if (!image) return Refused("BMP image is too large");
  if (info.bits <= 8) LoadPalette(p, info, *image);

  const uint8_t* data = p + info.dataOffset;
  if (rle) {
    std::memset(image->pixels(), 0, image->dataSize());
    std::string reason = DecodeBmpRle(data, file.size() - info.dataOffset, info.topDown, *image);
    if (!reason.empty()) return Refused(reason);
  } else if (!bitFields || layout == BmpFieldLayout::Raw16 || layout == BmpFieldLayout::Bgra32) {
    for (uint32_t r = 0; r < image->height(); ++r) {
      std::memcpy(image->row(RecordRow(info, r)), data + stride * r, image->rowBytes());
    }
  } else if (layout == BmpFieldLayout::Bgr24) {
    for (uint32_t r = 0; r < image->height(); ++r) {
      const uint8_t* src = data + stride * r;
      uint8_t* dst = image->row(RecordRow(info, r));
      for (uint32_t x = 0; x < image->width(); ++x, src += 4, dst += 3) std::memcpy(dst, src, 3);
    }
  } else {
    const BmpFieldWidener widener(info.masks, info.bits);
    for (uint32_t r = 0; r < image->height(); ++r) {
      widener.Row(data + stride * r, image->width(), image->row(RecordRow(info, r)));
    }
  }
  ClearRowPadding(*image);
  CutValuesToDepth(*image);
  ReadResult result;
  result.metadata = ColourInfoBlock(p, file.size(), info);
  result.image = std::move(image);
  return result;
}

std::unique_ptr<ImageRecord> ReadBmp(const std::string& path) {
  return ReadBmpFile(path, {}).image;
}

}  // namespace kwz
