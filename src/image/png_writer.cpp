#include <spng.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/gif_metadata.h"
#include "image/pixel_values.h"
#include "image/png.h"
#include "image/png_chunks.h"
#include "image/png_metadata.h"
#include "image/png_transparency.h"
#include "image/profile_density.h"
#include "image/source_metadata.h"
#include "platform/file_open.h"

namespace kwz {

namespace {

// zlib's usual balance of size and speed.
constexpr int DefaultCompressionLevel = 6;
constexpr uint8_t Grey = SPNG_COLOR_TYPE_GRAYSCALE;
constexpr uint8_t Indexed = SPNG_COLOR_TYPE_INDEXED;
constexpr uint8_t Rgba = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
constexpr uint8_t GreyAlpha = SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
constexpr uint8_t Truecolour = SPNG_COLOR_TYPE_TRUECOLOR;

// The PNG form chosen for a record: the IHDR fields, the rows as libspng
// takes them (SPNG_FMT_PNG: packed, RGB order) and the palette.
struct PngImage {
  spng_ihdr ihdr{};
  std::vector<uint8_t> rows;
  spng_plte plte{};
  std::vector<uint8_t> colours;  // of an indexed image: all 2^depth, blue, green, red
  uint32_t maxIndex = 0;         // the largest index in use
  bool sbit555 = false;          // 5-5-5 pixels widened to 8 bits
};

int PngDepth(int bits) { return bits <= 2 ? bits : bits <= 4 ? 4 : 8; }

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

// Palette entries up to the last one in use or not black, so that no pixel
// indexes past the table and no colour of the source is dropped; at least
// `atLeast` entries (what a kept chunk refers to), at most 2^depth.
void SetPalette(PngImage& png, uint32_t atLeast) {
  const uint32_t entries = static_cast<uint32_t>(png.colours.size() / 3);
  uint32_t n = std::max(png.maxIndex + 1, std::min(atLeast, entries));
  for (uint32_t i = entries; i > n; --i) {
    const uint8_t* c = png.colours.data() + 3 * (i - 1);
    if (c[0] | c[1] | c[2]) {
      n = i;
      break;
    }
  }
  png.plte.n_entries = n;
  for (uint32_t i = 0; i < n && i < entries; ++i) {
    png.plte.entries[i].blue = png.colours[3 * i];
    png.plte.entries[i].green = png.colours[3 * i + 1];
    png.plte.entries[i].red = png.colours[3 * i + 2];
  }
}

// A 32-bit record: whether its fourth bytes are not all 0, and whether every
// pixel is grey.
void ScanColour(const ImageRecord& image, bool& anyAlpha, bool& grey) {
  anyAlpha = false;
  grey = true;
  for (uint32_t y = 0; y < image.height(); ++y) {
    const uint8_t* p = image.row(y);
    for (uint32_t x = 0; x < image.width(); ++x, p += 4) {
      anyAlpha |= p[3] != 0;
      grey &= p[0] == p[1] && p[1] == p[2];
    }
  }
}

// The form of the record in the file:
//   8 bits or less: grey when the colours are a grey PNG's levels (an 8-bit
//     record that is or will be grey, its palette the grey ramp, too), else
//     indexed, at the PNG depth that holds the record's (3 as 4, 5 to 7 as 8)
//   15, 16 bits: RGB 8 (with sBIT 5 5 5); 24 bits: RGB 8
//   32 bits: RGBA, or grey + alpha when every pixel is grey; RGB when the
//     record did not come from a PNG and every fourth byte is 0 (the unused
//     byte of a 32-bit bitmap: an all-transparent image is what nobody
//     restoring a bitmap expects)
// The source's colour type and depth (from a PNG block's header), when
// given, win where the record can take them: indexed for any palette or grey
// record, a larger depth, RGBA for a grey image.
bool ChooseLayout(const ImageRecord& image, bool fromPng, const PngPlacedChunks* source,
                  PngLayout& layout) {
  const int bits = image.bitsPerPixel();
  const bool wanted = source && source->hasHeader;
  if (bits <= 8) {
    const bool indexed = wanted && source->colourType == Indexed;
    if (bits == 8 && (image.isGrey() || HasGreyRampPalette(image)) && !indexed) {
      layout = {Grey, 8};
      return true;
    }
    int depth = PngDepth(bits);
    if (wanted && source->bitDepth > depth && source->bitDepth <= 8) depth = source->bitDepth;
    if (!indexed && bits == depth && IsPngGreyScale(RecordColours(image), depth)) {
      layout = {Grey, static_cast<uint8_t>(depth)};
    } else {
      layout = {Indexed, static_cast<uint8_t>(depth)};
    }
    return true;
  }
  if (bits == 15 || bits == 16 || bits == 24) {
    layout = {Truecolour, 8};
    return true;
  }
  if (bits != 32) return false;
  bool anyAlpha = false;
  bool grey = false;
  ScanColour(image, anyAlpha, grey);
  const bool rgba = wanted && source->colourType == Rgba;
  layout.bitDepth = 8;
  layout.colourType = !(fromPng || anyAlpha) ? Truecolour : grey && !rgba ? GreyAlpha : Rgba;
  return true;
}

// Records of 8 bits or less as grey levels or indices of the layout's depth.
void FillSmall(const ImageRecord& image, PngImage& png) {
  const int depth = png.ihdr.bit_depth;
  const uint32_t w = image.width();
  const size_t rowBytes = (size_t{w} * static_cast<unsigned>(depth) + 7) / 8;
  png.rows.assign(rowBytes * image.height(), 0);
  png.maxIndex = 0;
  for (uint32_t y = 0; y < image.height(); ++y) {
    const uint8_t* src = image.row(y);
    uint8_t* dst = png.rows.data() + rowBytes * y;
    for (uint32_t x = 0; x < w; ++x) {
      // An unpacked record holds a 4-bit field per pixel; only its depth counts.
      const uint32_t v = SmallPixel(image, src, x) & ((1u << depth) - 1);
      png.maxIndex = std::max(png.maxIndex, v);
      const uint64_t bit = uint64_t{x} * static_cast<unsigned>(depth);
      dst[bit >> 3] |= static_cast<uint8_t>(v << (8 - depth - static_cast<int>(bit & 7)));
    }
  }
  if (png.ihdr.color_type != Indexed) return;
  png.colours = RecordColours(image);
  png.colours.resize(size_t{3} << depth, 0);
  SetPalette(png, 0);
}

// 15/16-bit pixels: red in bits 10-14, green 5-9, blue 0-4, widened to 8 bits
// by repeating the top bits (so v = widened >> 3 gives them back).
void Fill555(const ImageRecord& image, PngImage& png) {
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

// 24- and 32-bit pixels as RGB, RGBA or grey + alpha.
void FillColour(const ImageRecord& image, PngImage& png) {
  const int n = image.bytesPerPixel();
  const uint32_t w = image.width();
  const int out = png.ihdr.color_type == GreyAlpha ? 2 : png.ihdr.color_type == Rgba ? 4 : 3;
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

// The PNG form of the record (ChooseLayout) with its rows.
bool Prepare(const ImageRecord& image, bool fromPng, const PngPlacedChunks* source,
             PngImage& png) {
  png = PngImage{};
  PngLayout layout;
  if (image.width() == 0 || image.height() == 0 ||
      !ChooseLayout(image, fromPng, source, layout)) {
    return false;
  }
  png.ihdr.width = image.width();
  png.ihdr.height = image.height();
  png.ihdr.color_type = layout.colourType;
  png.ihdr.bit_depth = layout.bitDepth;
  const int bits = image.bitsPerPixel();
  if (bits <= 8) {
    FillSmall(image, png);
  } else if (bits == 15 || bits == 16) {
    Fill555(image, png);
  } else {
    FillColour(image, png);
  }
  return true;
}

// The encoded file, or empty on failure.
std::vector<uint8_t> Encode(PngImage& png, const ProfileAndDensity& extras, bool pack) {
  std::vector<uint8_t> encoded;
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  if (!ctx) return encoded;
  const bool paletteOrSmall = png.ihdr.color_type == Indexed || png.ihdr.bit_depth < 8;
  bool ok = spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1) == 0 &&
            spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL,
                            pack ? DefaultCompressionLevel : 0) == 0 &&
            // Prediction filters do not help index values or packed pixels.
            (!paletteOrSmall ||
             spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING) == 0) &&
            spng_set_ihdr(ctx, &png.ihdr) == 0;
  if (ok && png.ihdr.color_type == Indexed) ok = spng_set_plte(ctx, &png.plte) == 0;
  if (ok && png.sbit555) {
    spng_sbit sbit{};
    sbit.red_bits = sbit.green_bits = sbit.blue_bits = 5;
    ok = spng_set_sbit(ctx, &sbit) == 0;
  }
  spng_iccp iccp{};
  if (ok && !extras.profile.empty()) {
    std::memcpy(iccp.profile_name, "ICC profile", 12);
    iccp.profile_len = extras.profile.size();
    iccp.profile = const_cast<char*>(reinterpret_cast<const char*>(extras.profile.data()));
    ok = spng_set_iccp(ctx, &iccp) == 0;
  }
  if (ok && extras.hasDensity()) {
    spng_phys phys{};
    phys.ppu_x = extras.pixelsPerMetre[0];
    phys.ppu_y = extras.pixelsPerMetre[1];
    phys.unit_specifier = 1;  // metre
    ok = spng_set_phys(ctx, &phys) == 0;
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

uint32_t LoadBig32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The encoded file with the kept chunks put in their places: the first group
// right after IHDR, the second after PLTE (or before the image data when
// there is no PLTE), the third before IEND. Empty when the encoded file is
// not as expected.
std::vector<uint8_t> Splice(const std::vector<uint8_t>& encoded, const PngPlacedChunks& chunks) {
  std::vector<uint8_t> file(encoded.begin(), encoded.begin() + PngSignatureSize);
  const auto append = [&file](const std::vector<PngChunkView>& group) {
    for (const PngChunkView& c : group) AppendPngChunk(file, c.type, c.data, c.length);
  };
  bool afterPaletteDone = false;
  size_t at = PngSignatureSize;
  while (at + 12 <= encoded.size()) {
    const uint32_t length = LoadBig32(encoded.data() + at);
    if (encoded.size() - at - 12 < length) return {};
    const uint8_t* type = encoded.data() + at + 4;
    const bool idat = PngTypeIs(type, "IDAT");
    const bool iend = PngTypeIs(type, "IEND");
    if ((idat || iend) && !afterPaletteDone) {
      append(chunks.afterPalette);
      afterPaletteDone = true;
    }
    if (iend) append(chunks.afterData);
    file.insert(file.end(), encoded.begin() + static_cast<std::ptrdiff_t>(at),
                encoded.begin() + static_cast<std::ptrdiff_t>(at + 12 + length));
    if (PngTypeIs(type, "IHDR")) append(chunks.beforePalette);
    if (PngTypeIs(type, "PLTE")) {
      append(chunks.afterPalette);
      afterPaletteDone = true;
    }
    at += 12 + size_t{length};
    if (iend) return file;
  }
  return {};
}

// The chunks of the groups that are true whatever the colour type.
void DropLayoutChunks(PngPlacedChunks& chunks) {
  for (auto* group : {&chunks.beforePalette, &chunks.afterPalette, &chunks.afterData}) {
    std::erase_if(*group, [](const PngChunkView& c) {
      return IsLayoutPngChunk(c.type) || PngTypeIs(c.type, "PLTE");
    });
  }
}

// Palette entries that kept chunks refer to: tRNS alpha values, hIST
// counts, the bKGD index.
uint32_t EntriesReferredTo(const PngPlacedChunks& chunks) {
  uint32_t n = 0;
  for (const auto* group : {&chunks.beforePalette, &chunks.afterPalette, &chunks.afterData}) {
    for (const PngChunkView& c : *group) {
      if (PngTypeIs(c.type, "tRNS")) n = std::max(n, c.length);
      if (PngTypeIs(c.type, "hIST")) n = std::max(n, c.length / 2);
      if (PngTypeIs(c.type, "bKGD") && c.length == 1) n = std::max<uint32_t>(n, c.data[0] + 1u);
    }
  }
  return n;
}

}  // namespace

bool WritePngWithMetadata(const ImageRecord& image, const AttachedBlock* metadata,
                          const std::string& path, bool pack) {
  const uint32_t tag = metadata ? metadata->tag : 0;
  if (metadata && !IsSourceMetadata(*metadata)) return false;
  const bool fromPng = tag == PngMetadataTag;
  PngPlacedChunks chunks;
  if (fromPng) {
    std::vector<PngChunkView> entries;
    if (!ParsePngMetadata(*metadata, entries)) return false;
    chunks = PlacePngChunks(entries);
  }
  GifFrameControl control;
  if (tag == GifMetadataTag && !ParseGifMetadata(*metadata, control)) return false;
  ProfileAndDensity extras;
  if (!fromPng && !ProfileAndDensityOf(metadata, extras)) return false;

  PngImage png;
  if (!Prepare(image, fromPng, &chunks, png)) return false;
  // Chunks that describe the layout hold only for the source's colour type
  // and depth; in another form the image takes the alpha of its tRNS into
  // its pixels.
  const bool sameLayout = !chunks.hasHeader || (png.ihdr.color_type == chunks.colourType &&
                                                png.ihdr.bit_depth == chunks.bitDepth);
  if (!sameLayout) {
    if (const auto withAlpha = AlphaFromPngTransparency(image, metadata)) {
      if (!Prepare(*withAlpha, true, nullptr, png)) return false;
    }
    DropLayoutChunks(chunks);
  }
  // A GIF frame's transparent index becomes the tRNS of its palette or grey
  // level.
  std::vector<uint8_t> trns;
  if (control.transparent()) {
    const uint32_t index = control.transparentIndex;
    if (png.ihdr.color_type == Indexed && index < png.colours.size() / 3) {
      trns.assign(index + 1, 255);
      trns[index] = 0;
    } else if (png.ihdr.color_type == Grey && index < (1u << png.ihdr.bit_depth)) {
      trns = {0, static_cast<uint8_t>(index)};
    }
    if (!trns.empty()) {
      PngChunkView c{};
      std::memcpy(c.type, "tRNS", 4);
      c.data = trns.data();
      c.length = static_cast<uint32_t>(trns.size());
      chunks.afterPalette.push_back(c);
    }
  }
  if (png.ihdr.color_type == Indexed) {
    // A palette kept at a smaller depth than the file's gets entries enough
    // to be kept at that depth again when read back.
    const int bits = image.bitsPerPixel();
    const uint32_t forDepth = bits < png.ihdr.bit_depth ? (1u << (bits - 1)) + 1 : 0;
    SetPalette(png, std::max(EntriesReferredTo(chunks), forDepth));
  }

  const std::vector<uint8_t> encoded = Encode(png, extras, pack);
  if (encoded.size() < PngSignatureSize + 12 || !PngTypeIs(encoded.data() + 12, "IHDR")) {
    return false;
  }
  const std::vector<uint8_t> file = Splice(encoded, chunks);
  if (file.empty()) return false;

  std::FILE* f = CreateNewFile(path);
  if (!f) return false;
  const bool written = std::fwrite(file.data(), 1, file.size(), f) == file.size();
  return CloseNewFile(f, path, written);
}

bool PngLayoutOf(const ImageRecord& image, PngLayout& layout) {
  return ChooseLayout(image, true, nullptr, layout);
}

bool WritePng(const ImageRecord& image, const std::string& path, bool pack) {
  return WritePngWithMetadata(image, nullptr, path, pack);
}

}  // namespace kwz
