// Arbitrary bytes through the image readers. The first byte picks the
// reader; the rest is the file. Images are held to a pixel limit, as the
// program holds them; every refusal must say why. A bitmap read is written
// back with its metadata and must read back as the same record with the
// same density and profile.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "image/bmp.h"
#include "image/bmp_metadata.h"
#include "image/pnm.h"

namespace {

// Run-length bitmaps may declare any size up to the limit; a small one keeps
// the fuzzer's memory low.
const kwz::ReadLimits kLimits{4096 * 4096};

// Density and profile of a bitmap block (none without one).
kwz::BmpColourInfo ColourOf(const kwz::AttachedBlock* block) {
  kwz::BmpColourInfo colour;
  if (block && !kwz::ParseBmpMetadata(*block, colour)) std::abort();
  return colour;
}

void CheckBitmapRoundTrip(const kwz::ReadResult& read) {
  const std::string& out = kwz::fuzz::ScratchPath("out.bmp");
  std::remove(out.c_str());
  if (!kwz::WriteBmpWithMetadata(*read.image, read.metadata.get(), out, true)) std::abort();
  const kwz::ReadResult back = kwz::ReadBmpFile(out, kLimits);
  if (!back.image) std::abort();
  const kwz::ImageRecord& a = *read.image;
  const kwz::ImageRecord& b = *back.image;
  if (a.format() != b.format() || a.width() != b.width() || a.height() != b.height() ||
      std::memcmp(a.pixels(), b.pixels(), a.dataSize() + a.paletteBytes()) != 0) {
    std::abort();
  }
  const kwz::BmpColourInfo before = ColourOf(read.metadata.get());
  const kwz::BmpColourInfo after = ColourOf(back.metadata.get());
  if (std::memcmp(before.density, after.density, sizeof before.density) != 0 ||
      before.profile != after.profile) {
    std::abort();
  }
}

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
  if (data[0] & 1) CheckBitmapRoundTrip(read);
  volatile uint8_t sink = 0;
  const size_t n = read.image->dataSize() + read.image->paletteBytes();
  for (size_t i = 0; i < n; ++i) sink = static_cast<uint8_t>(sink ^ read.image->pixels()[i]);
  return 0;
}
