// Arbitrary bytes through the image readers. The first byte picks the
// reader; the rest is the file.
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "image/bmp.h"
#include "image/pnm.h"
#include "platform/byte_order.h"

namespace {

// A bitmap header may declare 65535 x 65535 pixels, which is legitimate for a
// run-length file; such sizes are not crashes, so they are left out here.
bool DeclaresHugeBitmap(const uint8_t* file, size_t size) {
  if (size < 26) return false;
  const int64_t w = static_cast<int32_t>(kwz::Load32(file + 18));
  const int64_t h = static_cast<int32_t>(kwz::Load32(file + 22));
  return std::llabs(w) * std::llabs(h) > 4096 * 4096;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t* file = data + 1;
  const size_t fileSize = size - 1;
  std::unique_ptr<kwz::ImageRecord> image;
  if (data[0] & 1) {
    if (DeclaresHugeBitmap(file, fileSize)) return 0;
    image = kwz::ReadBmp(kwz::fuzz::WriteScratch(file, fileSize, "bmp"));
  } else {
    image = kwz::ReadPnm(kwz::fuzz::WriteScratch(file, fileSize, "pnm"));
  }
  if (image) {
    volatile uint8_t sink = 0;
    const size_t n = image->dataSize() + image->paletteBytes();
    for (size_t i = 0; i < n; ++i) sink = static_cast<uint8_t>(sink ^ image->pixels()[i]);
  }
  return 0;
}
