#include <spng.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "image/file_bytes.h"
#include "image/pixel_values.h"
#include "image/png.h"
#include "image/png_chunks.h"
#include "image/png_metadata.h"

namespace kwz {

namespace {

// Deflate turns at most 1032 output bytes out of one input byte (a 258-byte
// match coded in two bits), so image data of n bytes inflates to at most
// 1032 * n bytes; a header that declares more cannot be filled.
constexpr uint64_t MaxInflation = 1032;

struct SpngContext {
  spng_ctx* ctx;
  explicit SpngContext(int flags) : ctx(spng_ctx_new(flags)) {}
  ~SpngContext() { spng_ctx_free(ctx); }
  SpngContext(const SpngContext&) = delete;
  SpngContext& operator=(const SpngContext&) = delete;
};

int Channels(uint8_t colourType) {
  switch (colourType) {
    case SPNG_COLOR_TYPE_TRUECOLOR: return 3;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: return 2;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: return 4;
    default: return 1;
  }
}

// Filtered image data (a filter byte per row) of a non-interlaced image; an
// interlaced one has a little more, so this is a lower bound for both.
uint64_t FilteredBytes(const spng_ihdr& h) {
  const uint64_t rowBits = uint64_t{h.width} * static_cast<unsigned>(Channels(h.color_type)) * h.bit_depth;
  return uint64_t{h.height} * ((rowBits + 7) / 8 + 1);
}

// Clears the bits after the last pixel of every packed row: PNG leaves them
// unspecified, the record keeps them at zero.
void ClearRowPadding(ImageRecord& image) {
  const uint64_t usedBits = uint64_t{image.width()} * static_cast<unsigned>(image.bitsPerPixel());
  const uint64_t spareBits = uint64_t{image.rowBytes()} * 8 - usedBits;
  if (spareBits == 0) return;
  const uint8_t keep = static_cast<uint8_t>(0xFF << spareBits);
  for (uint32_t y = 0; y < image.height(); ++y) image.row(y)[image.rowBytes() - 1] &= keep;
}

// Red and blue swap places: libspng gives RGB(A), the record holds BGR(A).
void SwapRedBlue(ImageRecord& image, int bytesPerPixel) {
  uint8_t* p = image.pixels();
  const uint32_t n = image.dataSize();
  for (uint32_t i = 0; i + 2 < n; i += static_cast<uint32_t>(bytesPerPixel)) std::swap(p[i], p[i + 2]);
}

// Packed pixels of 1, 2 or 4 bits of an interlaced image, taken pass by
// pass: libspng 0.7 puts such pixels of the later passes in wrong places
// when it deinterlaces them itself.
int DecodeInterlacedPacked(spng_ctx* ctx, ImageRecord& image) {
  // Adam7: first column and row, column and row step of each pass.
  static const uint32_t x0[7] = {0, 4, 0, 2, 0, 1, 0};
  static const uint32_t y0[7] = {0, 0, 4, 0, 2, 0, 1};
  static const uint32_t dx[7] = {8, 8, 4, 4, 2, 2, 1};
  static const uint32_t dy[7] = {8, 8, 8, 4, 4, 2, 2};
  const unsigned bits = static_cast<unsigned>(image.bitsPerPixel());
  const uint32_t mask = (1u << bits) - 1;
  if (const int error = spng_decode_image(ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE)) {
    return error;
  }
  std::memset(image.pixels(), 0, image.dataSize());
  std::vector<uint8_t> line(image.rowBytes());
  for (;;) {
    spng_row_info info{};
    if (const int error = spng_get_row_info(ctx, &info)) return error;
    const int status = spng_decode_scanline(ctx, line.data(), line.size());
    if (status != 0 && status != SPNG_EOI) return status;
    const int pass = info.pass;
    if (pass < 0 || pass > 6) return SPNG_EINTERNAL;
    const uint32_t y = y0[pass] + info.scanline_idx * dy[pass];
    if (y >= image.height()) return SPNG_EINTERNAL;
    uint8_t* row = image.row(y);
    for (uint32_t i = 0, x = x0[pass]; x < image.width(); ++i, x += dx[pass]) {
      const uint32_t v = (line[i * bits / 8] >> (8 - bits - i * bits % 8)) & mask;
      row[x * bits / 8] |= static_cast<uint8_t>(v << (8 - bits - x * bits % 8));
    }
    if (status == SPNG_EOI) return 0;
  }
}

// The depth (1 to 8) that a palette of `entries` and the record's indices
// need.
int PaletteBitsNeeded(const ImageRecord& image, uint32_t entries) {
  uint32_t top = std::max<uint32_t>(entries, 1) - 1;
  for (uint32_t y = 0; y < image.height(); ++y) {
    const uint8_t* row = image.row(y);
    for (uint32_t x = 0; x < image.width(); ++x) top = std::max(top, SmallPixel(image, row, x));
  }
  int bits = 1;
  while ((1u << bits) <= top) ++bits;
  return bits;
}

// 0, or the decoder's error.
int Decode(spng_ctx* ctx, ImageRecord& image, int fmt, int flags) {
  size_t size = 0;
  if (const int error = spng_decoded_image_size(ctx, fmt, &size)) return error;
  if (size != image.dataSize()) return SPNG_EINTERNAL;
  return spng_decode_image(ctx, image.pixels(), size, fmt, flags);
}

}  // namespace

ReadResult ReadPngFile(const std::string& path, const ReadLimits& limits) {
  std::vector<uint8_t> file;
  if (std::string error = ReadWholeFile(path, file); !error.empty()) return Refused(error);
  PngChunkScan scan;
  if (std::string reason = ScanPngChunks(file.data(), file.size(), scan); !reason.empty()) {
    return Refused(reason);
  }

  SpngContext decoder(0);
  spng_ctx* ctx = decoder.ctx;
  if (!ctx) return Refused("PNG decoder cannot be set up");
  // Every CRC is checked (the scan did too); no chunk can be larger than the
  // file, and the record holds at most 65535 x 65535 pixels.
  if (spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_ERROR) != 0 ||
      spng_set_chunk_limits(ctx, file.size(), size_t{64} << 20) != 0 ||
      spng_set_image_limits(ctx, 0xFFFF, 0xFFFF) != 0 ||
      spng_set_png_buffer(ctx, file.data(), file.size()) != 0) {
    return Refused("PNG decoder cannot be set up");
  }
  spng_ihdr h{};
  if (const int error = spng_get_ihdr(ctx, &h); error != 0) {
    return Refused(std::string("PNG header is not valid: ") + spng_strerror(error));
  }
  if (h.bit_depth == 16) return Refused("16-bit PNG samples cannot be kept without loss");
  if (FilteredBytes(h) > MaxInflation * scan.idatBytes + 1024) {
    return Refused("declares more pixels than its image data can hold");
  }
  if (std::string reason = PixelLimitReason(h.width, h.height, limits); !reason.empty()) {
    return Refused(reason);
  }
  // Why the image data cannot be decoded, in the decoder's words.
  const auto undecodable = [](int error) {
    return Refused(std::string("PNG image data cannot be decoded: ") + spng_strerror(error));
  };
  int error = 0;
  const auto tooLarge = [] { return Refused("PNG image is too large for a record"); };

  const int w = static_cast<int>(h.width);
  const int ht = static_cast<int>(h.height);
  std::unique_ptr<ImageRecord> image;
  const uint8_t type = h.color_type;

  // A tRNS chunk travels in the metadata block: the pixels keep their
  // palette, grey or RGB form.
  if (type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA || type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA) {
    image = AllocImage(w, ht, 32, false, true);
    if (!image) return tooLarge();
    if ((error = Decode(ctx, *image, SPNG_FMT_RGBA8, 0))) return undecodable(error);
    SwapRedBlue(*image, 4);
  } else if (type == SPNG_COLOR_TYPE_TRUECOLOR) {
    image = AllocImage(w, ht, 24, false, true);
    if (!image) return tooLarge();
    if ((error = Decode(ctx, *image, SPNG_FMT_RGB8, 0))) return undecodable(error);
    SwapRedBlue(*image, 3);
  } else if (type == SPNG_COLOR_TYPE_GRAYSCALE && h.bit_depth == 8) {
    image = AllocImage(w, ht, 8, false, true);
    if (!image) return tooLarge();
    if ((error = Decode(ctx, *image, SPNG_FMT_PNG, 0))) return undecodable(error);
    image->setFormat(static_cast<uint8_t>(8 | GreyFlag));
  } else if (type == SPNG_COLOR_TYPE_GRAYSCALE || type == SPNG_COLOR_TYPE_INDEXED) {
    const int bits = h.bit_depth;
    image = AllocImage(w, ht, bits, true, true);
    if (!image) return tooLarge();
    error = bits < 8 && h.interlace_method != SPNG_INTERLACE_NONE
                ? DecodeInterlacedPacked(ctx, *image)
                : Decode(ctx, *image, SPNG_FMT_PNG, 0);
    if (error) return undecodable(error);
    if (bits < 8) ClearRowPadding(*image);
    uint8_t* palette = image->palette();
    if (type == SPNG_COLOR_TYPE_GRAYSCALE) {
      // Level v of a b-bit grey PNG is v * 255 / (2^b - 1).
      const int top = (1 << bits) - 1;
      for (int v = 0; v <= top; ++v) std::memset(palette + 3 * v, v * 255 / top, 3);
    } else {
      spng_plte plte{};
      if ((error = spng_get_plte(ctx, &plte))) return undecodable(error);
      const uint32_t entries = std::min<uint32_t>(plte.n_entries, 1u << bits);
      for (uint32_t i = 0; i < entries; ++i) {
        palette[3 * i] = plte.entries[i].blue;
        palette[3 * i + 1] = plte.entries[i].green;
        palette[3 * i + 2] = plte.entries[i].red;
      }
    }
  } else {
    return Refused("PNG colour type " + std::to_string(type) + " is not valid");
  }

  // A palette that fills only part of its depth's entries is kept at the
  // depth its entries need: the record's palette holds 2^depth entries.
  bool smaller = false;
  if (type == SPNG_COLOR_TYPE_INDEXED) {
    spng_plte plte{};
    if ((error = spng_get_plte(ctx, &plte))) return undecodable(error);
    const int bits = PaletteBitsNeeded(*image, plte.n_entries);
    if (bits < image->bitsPerPixel()) {
      image = WithPaletteDepth(*image, bits);
      if (!image) return tooLarge();
      smaller = true;
    }
  }
  // The source's header travels when the record's own form would not give
  // the colour type and depth back to chunks that depend on them.
  PngLayout natural;
  const bool alpha =
      type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA || type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  const bool otherLayout = !PngLayoutOf(*image, natural) || natural.colourType != type ||
                           natural.bitDepth != h.bit_depth || alpha;
  const bool header = (smaller || (otherLayout && HoldsLayoutChunks(scan))) &&
                      scan.header.length == 13;  // as libspng checked
  uint8_t written[13] = {};  // the header as the file will be written back: not interlaced
  if (header) std::memcpy(written, scan.header.data, sizeof written);
  written[12] = 0;

  ReadResult result;
  result.metadata = BuildPngMetadata(PngMetadataEntries(scan, header ? written : nullptr));
  if (!result.metadata) return Refused("PNG metadata are too large to keep");
  result.image = std::move(image);
  return result;
}

std::unique_ptr<ImageRecord> ReadPng(const std::string& path) {
  return ReadPngFile(path, {}).image;
}

std::string PngLibraryVersion() { return std::string("libspng ") + spng_version_string(); }

}  // namespace kwz
