/*
 * Rebuilds alpha from a tRNS chunk carried in a PNG metadata block. AlphaFromPngTransparency
 * parses the block, takes the source's colour type from its header or else from the record's own
 * PNG form, and expands every pixel into a 32-bit blue, green, red, alpha record.
 * TakePngTransparencyIntoAlpha swaps in that record and rebuilds the block without the layout
 * chunks, changing nothing unless both steps succeed.
 */
#include "image/png_transparency.h"

#include <cstring>
#include <vector>

#include "image/pixel_values.h"
#include "image/png.h"
#include "image/png_chunks.h"
#include "image/png_metadata.h"

namespace kwz {

namespace {

constexpr uint8_t Grey = 0;
constexpr uint8_t Truecolour = 2;
constexpr uint8_t Indexed = 3;

// tRNS samples are stored big-endian, unlike the block's own fields.
uint32_t LoadBig16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }

}  // namespace

std::unique_ptr<ImageRecord> AlphaFromPngTransparency(const ImageRecord& image,
                                                      const AttachedBlock* block) {
  std::vector<PngChunkView> entries;
  if (!block || block->tag != PngMetadataTag || !ParsePngMetadata(*block, entries)) return nullptr;
  const PngPlacedChunks placed = PlacePngChunks(entries);
  const PngChunkView* trns = nullptr;
  // When several tRNS entries exist, the last one in group order wins.
  for (const auto* group : {&placed.beforePalette, &placed.afterPalette, &placed.afterData}) {
    for (const PngChunkView& c : *group) {
      if (PngTypeIs(c.type, "tRNS")) trns = &c;
    }
  }
  if (!trns) return nullptr;
  const int bits = image.bitsPerPixel();
  // Without the source's header, the record's own form is the source's.
  PngLayout natural;
  if (!placed.hasHeader && !PngLayoutOf(image, natural)) return nullptr;
  const uint8_t type = placed.hasHeader ? placed.colourType : natural.colourType;
  const bool small = bits <= 8 && (type == Indexed || type == Grey);
  if (!small && !(bits == 24 && type == Truecolour)) return nullptr;
  // A grey key needs 2 bytes and an RGB key 6; a palette tRNS may be shorter than the palette.
  if (type != Indexed && trns->length < (type == Grey ? 2u : 6u)) return nullptr;

  // Alpha of every index (palette, grey) or the key colour (RGB).
  std::vector<uint8_t> alpha(small ? size_t{1} << bits : 0, 255);
  if (type == Indexed) {
    // E.g. a 3-byte tRNS on a 4-bit palette sets entries 0 to 2; entries 3 to 15 stay 255.
    for (size_t i = 0; i < trns->length && i < alpha.size(); ++i) alpha[i] = trns->data[i];
  } else if (type == Grey) {
    const uint32_t key = LoadBig16(trns->data);
    // A key past the table, such as 20 on a 4-bit grey image with 16 levels, makes no pixel
    // transparent.
    if (key < alpha.size()) alpha[key] = 0;
  }
  const uint32_t red = type == Truecolour ? LoadBig16(trns->data) : 0;
  const uint32_t green = type == Truecolour ? LoadBig16(trns->data + 2) : 0;
  const uint32_t blue = type == Truecolour ? LoadBig16(trns->data + 4) : 0;

  auto out = AllocImage(image.width(), image.height(), 32, false, true);
  if (!out) return nullptr;
  const std::vector<uint8_t> colours = small ? RecordColours(image) : std::vector<uint8_t>();
  for (uint32_t y = 0; y < image.height(); ++y) {
    const uint8_t* src = image.row(y);
    uint8_t* dst = out->row(y);
    for (uint32_t x = 0; x < image.width(); ++x, dst += 4) {
      if (small) {
        const uint32_t v = SmallPixel(image, src, x);
        std::memcpy(dst, &colours[3 * v], 3);
        dst[3] = alpha[v];
      } else {
        const uint8_t* p = src + 3 * size_t{x};
        std::memcpy(dst, p, 3);
        // The record is in blue, green, red order, so p[0] meets the blue key; a key above 255
        // matches no pixel.
        dst[3] = p[0] == blue && p[1] == green && p[2] == red ? 0 : 255;
      }
    }
  }
  return out;
}

bool TakePngTransparencyIntoAlpha(std::unique_ptr<ImageRecord>& image,
                                  std::unique_ptr<AttachedBlock>& block) {
  if (!image) return false;
  std::unique_ptr<ImageRecord> withAlpha = AlphaFromPngTransparency(*image, block.get());
  std::vector<PngChunkView> entries;
  if (!withAlpha || !ParsePngMetadata(*block, entries)) return false;
  // The places (PLTE and IDAT without data) stay; a suggested palette goes.
  std::erase_if(entries, [](const PngChunkView& c) {
    // PLTE with length 0 is a place marker and stays.
    return IsLayoutPngChunk(c.type) || PngTypeIs(c.type, "IHDR") ||
           (PngTypeIs(c.type, "PLTE") && c.length > 0);
  });
  // The entries point into the old block, so the new block must be built before it is replaced
  // below.
  std::unique_ptr<AttachedBlock> rest = BuildPngMetadata(entries);
  if (!rest) return false;
  image = std::move(withAlpha);
  block = std::move(rest);
  return true;
}

}  // namespace kwz
