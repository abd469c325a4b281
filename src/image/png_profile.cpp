// Inflating an iCCP profile through the PNG decoder, which holds the only
// inflater the program links: the chunk is put into a small PNG of its own.
#include <spng.h>

#include <vector>

#include "image/png_chunks.h"
#include "image/profile_density.h"

namespace kwz {

namespace {

// A grey image of one pixel, 8 bits.
constexpr uint8_t OnePixelHeader[13] = {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0};
// Its image data: the filter byte and the pixel, deflated.
constexpr uint8_t OnePixelData[10] = {0x78, 0x9C, 0x63, 0x60, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01};
constexpr uint8_t Signature[PngSignatureSize] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

const uint8_t* Type(const char* name) { return reinterpret_cast<const uint8_t*>(name); }

}  // namespace

bool InflatePngProfile(const uint8_t* data, uint32_t length, std::vector<uint8_t>& profile) {
  std::vector<uint8_t> png(Signature, Signature + PngSignatureSize);
  AppendPngChunk(png, Type("IHDR"), OnePixelHeader, sizeof OnePixelHeader);
  AppendPngChunk(png, Type("iCCP"), data, length);
  AppendPngChunk(png, Type("IDAT"), OnePixelData, sizeof OnePixelData);
  AppendPngChunk(png, Type("IEND"), nullptr, 0);
  spng_ctx* ctx = spng_ctx_new(0);
  if (!ctx) return false;
  spng_iccp iccp{};
  const bool ok = spng_set_png_buffer(ctx, png.data(), png.size()) == 0 &&
                  spng_get_iccp(ctx, &iccp) == 0 && iccp.profile && iccp.profile_len > 0;
  if (ok) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(iccp.profile);
    profile.assign(bytes, bytes + iccp.profile_len);
  }
  spng_ctx_free(ctx);
  return ok;
}

}  // namespace kwz
