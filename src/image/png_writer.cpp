#include <spng.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/png.h"
#include "image/png_chunks.h"
#include "image/png_metadata.h"
#include "platform/file_open.h"

namespace kwz {

namespace {

// zlib's usual balance of size and speed.
constexpr int DefaultCompressionLevel = 6;
// Signature and IHDR: the metadata chunks go right after them, a place where
// every kept chunk type is allowed.
constexpr size_t IhdrEnd = PngSignatureSize + 12 + 13;

// The PNG form chosen for a record: the IHDR fields, the rows as libspng
// takes them (SPNG_FMT_PNG: packed, RGB order) and the palette.
struct PngImage {
  spng_ihdr ihdr{};
  std::vector<uint8_t> rows;
  spng_plte plte{};
  bool sbit555 = false;  // 5-5-5 pixels widened to 8 bits
};

// Pixel x of a record row of 8 bits or less, packed or not.
uint32_t SmallPixel(const ImageRecord& image, const uint8_t* row, uint32_t x) {
  const int bits = image.bitsPerPixel();
  if (bits > 4) return row[x];
  const bool packed = (image.layout() & PackedFlag) != 0;
  const unsigned field = !packed || bits == 3 ? 4 : static_cast<unsigned>(bits);
  const uint64_t bit = uint64_t{x} * field;
  return (row[bit >> 3] >> (8 - field - (bit & 7))) & ((1u << field) - 1);
}

int PngDepth(int bits) { return bits <= 2 ? bits : bits <= 4 ? 4 : 8; }

// The colours of a record of 8 bits or less, as blue, green, red: its
// palette, or the grey ramp for GreyFlag and for plain index values.
std::vector<uint8_t> Colours(const ImageRecord& image) {
  const int bits = image.bitsPerPixel();
  std::vector<uint8_t> colours(3 * (size_t{1} << bits), 0);
  if (image.hasPalette() && !image.isGrey()) {
    std::memcpy(colours.data(), image.palette(), colours.size());
  } else {
    MakeGreyPalette(bits, colours.data());
  }
  return colours;
}

// True when the colours are the levels of a grey PNG of this depth.
bool IsPngGreyScale(const std::vector<uint8_t>& colours, int depth) {
  const int top = (1 << depth) - 1;
  if (colours.size() != 3 * size_t(top + 1)) return false;
  for (int v = 0; v <= top; ++v) {
    const uint8_t level = static_cast<uint8_t>(v * 255 / top);
    if (colours[3 * v] != level || colours[3 * v + 1] != level || colours[3 * v + 2] != level) {
      return false;
    }
  }
  return true;
}

void PrepareSmall(const ImageRecord& image, PngImage& png) {
  const int depth = PngDepth(image.bitsPerPixel());
  const uint32_t w = image.width();
  const size_t rowBytes = (size_t{w} * static_cast<unsigned>(depth) + 7) / 8;
  png.ihdr.bit_depth = static_cast<uint8_t>(depth);
  png.rows.assign(rowBytes * image.height(), 0);
  uint32_t maxIndex = 0;
  for (uint32_t y = 0; y < image.height(); ++y) {
    const uint8_t* src = image.row(y);
    uint8_t* dst = png.rows.data() + rowBytes * y;
    for (uint32_t x = 0; x < w; ++x) {
      // An unpacked record holds a 4-bit field per pixel; only its depth counts.
      const uint32_t v = SmallPixel(image, src, x) & ((1u << depth) - 1);
      if (v > maxIndex) maxIndex = v;
      const uint64_t bit = uint64_t{x} * static_cast<unsigned>(depth);
      dst[bit >> 3] |= static_cast<uint8_t>(v << (8 - depth - static_cast<int>(bit & 7)));
    }
  }
  const std::vector<uint8_t> colours = Colours(image);
  if (image.bitsPerPixel() == depth && IsPngGreyScale(colours, depth)) {
    png.ihdr.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
    return;
  }
  // Palette entries up to the last one in use or not black, so that no pixel
  // indexes past the table and no colour of the source is dropped.
  png.ihdr.color_type = SPNG_COLOR_TYPE_INDEXED;
  const uint32_t entries = static_cast<uint32_t>(colours.size() / 3);
  uint32_t n = maxIndex + 1;
  for (uint32_t i = entries; i > n; --i) {
    const uint8_t* c = colours.data() + 3 * (i - 1);
    if (c[0] | c[1] | c[2]) {
      n = i;
      break;
    }
  }
  png.plte.n_entries = n;
  for (uint32_t i = 0; i < n && i < entries; ++i) {
    png.plte.entries[i].blue = colours[3 * i];
    png.plte.entries[i].green = colours[3 * i + 1];
    png.plte.entries[i].red = colours[3 * i + 2];
  }
}

// 15/16-bit pixels: red in bits 10-14, green 5-9, blue 0-4, widened to 8 bits
// by repeating the top bits (so v = widened >> 3 gives them back).
void Prepare555(const ImageRecord& image, PngImage& png) {
  png.ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  png.ihdr.bit_depth = 8;
  png.sbit555 = true;
  const uint32_t w = image.width();
  png.rows.resize(size_t{3} * w * image.height());
  uint8_t* dst = png.rows.data();
  for (uint32_t y = 0; y < image.height(); ++y) {
    const uint8_t* src = image.row(y);
    for (uint32_t x = 0; x < w; ++x, dst += 3) {
      const uint32_t v = Load16(src + 2 * x);
      for (int c = 0; c < 3; ++c) {
        const uint32_t five = (v >> (10 - 5 * c)) & 31;
        dst[c] = static_cast<uint8_t>(five << 3 | five >> 2);
      }
    }
  }
}

// 24- and 32-bit pixels. A 32-bit record keeps its fourth byte as alpha; when
// the record did not come from a PNG and every fourth byte is 0, the byte is
// the unused one of a 32-bit bitmap and the image is written as RGB (an
// all-transparent image is what nobody restoring a bitmap expects). A 32-bit
// image whose every pixel is grey is written as grey + alpha.
void PrepareColour(const ImageRecord& image, bool fromPng, PngImage& png) {
  const int n = image.bytesPerPixel();
  const uint32_t w = image.width();
  bool alpha = n == 4;
  bool grey = n == 4;
  if (n == 4) {
    bool anyAlpha = false;
    for (uint32_t y = 0; y < image.height(); ++y) {
      const uint8_t* p = image.row(y);
      for (uint32_t x = 0; x < w; ++x, p += 4) {
        anyAlpha |= p[3] != 0;
        grey &= p[0] == p[1] && p[1] == p[2];
      }
    }
    alpha = fromPng || anyAlpha;
  }
  const int out = alpha ? (grey ? 2 : 4) : 3;
  png.ihdr.color_type = static_cast<uint8_t>(out == 2   ? SPNG_COLOR_TYPE_GRAYSCALE_ALPHA
                                             : out == 4 ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA
                                                        : SPNG_COLOR_TYPE_TRUECOLOR);
  png.ihdr.bit_depth = 8;
  png.rows.resize(size_t(out) * w * image.height());
  uint8_t* dst = png.rows.data();
  for (uint32_t y = 0; y < image.height(); ++y) {
    const uint8_t* p = image.row(y);
    for (uint32_t x = 0; x < w; ++x, p += n, dst += out) {
      if (out == 2) {
        dst[0] = p[0];
        dst[1] = p[3];
        continue;
      }
      dst[0] = p[2];
      dst[1] = p[1];
      dst[2] = p[0];
      if (out == 4) dst[3] = p[3];
    }
  }
}

bool Prepare(const ImageRecord& image, bool fromPng, PngImage& png) {
  const int bits = image.bitsPerPixel();
  png.ihdr.width = image.width();
  png.ihdr.height = image.height();
  if (bits <= 8) {
    if (image.isGrey() && bits == 8) {
      png.ihdr.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
      png.ihdr.bit_depth = 8;
      png.rows.assign(image.pixels(), image.pixels() + image.dataSize());
    } else {
      PrepareSmall(image, png);
    }
  } else if (bits == 15 || bits == 16) {
    Prepare555(image, png);
  } else if (bits == 24 || bits == 32) {
    PrepareColour(image, fromPng, png);
  } else {
    return false;
  }
  return image.width() > 0 && image.height() > 0;
}

// The encoded file, or empty on failure.
std::vector<uint8_t> Encode(PngImage& png, bool pack) {
  std::vector<uint8_t> encoded;
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  if (!ctx) return encoded;
  const bool paletteOrSmall =
      png.ihdr.color_type == SPNG_COLOR_TYPE_INDEXED || png.ihdr.bit_depth < 8;
  bool ok = spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1) == 0 &&
            spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL,
                            pack ? DefaultCompressionLevel : 0) == 0 &&
            // Prediction filters do not help index values or packed pixels.
            (!paletteOrSmall ||
             spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING) == 0) &&
            spng_set_ihdr(ctx, &png.ihdr) == 0;
  if (ok && png.ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) ok = spng_set_plte(ctx, &png.plte) == 0;
  if (ok && png.sbit555) {
    spng_sbit sbit{};
    sbit.red_bits = sbit.green_bits = sbit.blue_bits = 5;
    ok = spng_set_sbit(ctx, &sbit) == 0;
  }
  if (ok) {
    ok = spng_encode_image(ctx, png.rows.data(), png.rows.size(), SPNG_FMT_PNG,
                           SPNG_ENCODE_FINALIZE) == 0;
  }
  if (ok) {
    size_t size = 0;
    int error = 0;
    void* buffer = spng_get_png_buffer(ctx, &size, &error);
    if (buffer && error == 0) {
      const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
      encoded.assign(bytes, bytes + size);
    }
    std::free(buffer);
  }
  spng_ctx_free(ctx);
  return encoded;
}

}  // namespace

bool WritePngWithMetadata(const ImageRecord& image, const AttachedBlock* metadata,
                          const std::string& path, bool pack) {
  std::vector<PngChunkView> chunks;
  if (metadata && !ParsePngMetadata(*metadata, chunks)) return false;
  PngImage png;
  if (!Prepare(image, metadata != nullptr, png)) return false;
  const std::vector<uint8_t> encoded = Encode(png, pack);
  if (encoded.size() < IhdrEnd || std::memcmp(encoded.data() + 12, "IHDR", 4) != 0) return false;

  std::vector<uint8_t> file(encoded.begin(), encoded.begin() + IhdrEnd);
  for (const PngChunkView& c : chunks) AppendPngChunk(file, c.type, c.data, c.length);
  file.insert(file.end(), encoded.begin() + IhdrEnd, encoded.end());

  std::FILE* f = CreateNewFile(path);
  if (!f) return false;
  const bool written = std::fwrite(file.data(), 1, file.size(), f) == file.size();
  return CloseNewFile(f, path, written);
}

bool WritePng(const ImageRecord& image, const std::string& path, bool pack) {
  return WritePngWithMetadata(image, nullptr, path, pack);
}

}  // namespace kwz
