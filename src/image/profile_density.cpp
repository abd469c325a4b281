/*
 * Takes an ICC profile and a pixel density from a record's metadata block according to its tag. A
 * bitmap block is parsed for its embedded profile and its density, and a PNG block is walked chunk
 * by chunk for pHYs and iCCP.
 */
#include "image/profile_density.h"

#include "image/bmp_metadata.h"
#include "image/png_metadata.h"

namespace kwz {

namespace {

uint32_t LoadBig32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

constexpr uint32_t PhysLength = 9;  // x, y per unit, unit (1: metre)

}  // namespace

bool ProfileAndDensityOf(const AttachedBlock* block, ProfileAndDensity& out) {
  // Cleared first, so no block, an unknown tag or a failed parse leaves no stale values behind.
  out = ProfileAndDensity{};
  if (!block) return true;
  if (block->tag == BmpMetadataTag) {
    BmpColourInfo colour;
    if (!ParseBmpMetadata(*block, colour)) return false;
    if (colour.embeddedProfile()) out.profile = colour.profile;
    out.pixelsPerMetre[0] = colour.density[0];
    out.pixelsPerMetre[1] = colour.density[1];
    return true;
  }
  if (block->tag != PngMetadataTag) return true;
  std::vector<PngChunkView> entries;
  if (!ParsePngMetadata(*block, entries)) return false;
  for (const PngChunkView& c : entries) {
    // Only a 9-byte pHYs whose unit byte is 1 (metre) counts. The two big-endian 32-bit counts
    // before that byte are the horizontal and vertical densities.
    if (PngTypeIs(c.type, "pHYs") && c.length == PhysLength && c.data[8] == 1) {
      out.pixelsPerMetre[0] = LoadBig32(c.data);
      out.pixelsPerMetre[1] = LoadBig32(c.data + 4);
    } else if (PngTypeIs(c.type, "iCCP") && out.profile.empty()) {
      // A profile that does not inflate is left behind; the pixels are good.
      if (!InflatePngProfile(c.data, c.length, out.profile)) out.profile.clear();
    }
  }
  return true;
}

}  // namespace kwz
