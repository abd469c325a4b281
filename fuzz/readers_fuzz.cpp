// Arbitrary bytes through the image readers. The first byte picks the
// reader; the rest is the file. Images are held to a pixel limit, as the
// program holds them; every refusal must say why.
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "image/bmp.h"
#include "image/pnm.h"

namespace {

// Run-length bitmaps may declare any size up to the limit; a small one keeps
// the fuzzer's memory low.
const kwz::ReadLimits kLimits{4096 * 4096};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t* file = data + 1;
  const size_t fileSize = size - 1;
  kwz::ReadResult read;
  if (data[0] & 1) {
    read = kwz::ReadBmpFile(kwz::fuzz::WriteScratch(file, fileSize, "bmp"), kLimits);
  } else {
    read = kwz::ReadPnmFile(kwz::fuzz::WriteScratch(file, fileSize, "pnm"), kLimits);
  }
  if (!read.image) {
    if (read.reason.empty()) std::abort();
    return 0;
  }
  volatile uint8_t sink = 0;
  const size_t n = read.image->dataSize() + read.image->paletteBytes();
  for (size_t i = 0; i < n; ++i) sink = static_cast<uint8_t>(sink ^ read.image->pixels()[i]);
  return 0;
}
