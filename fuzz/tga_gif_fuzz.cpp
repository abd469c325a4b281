// Arbitrary bytes through the TGA and GIF readers. The first byte picks the
// reader; the rest is the file. Every record read is written back as TGA
// and must read back with the same pixel values; every refusal must say why.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "image/gif_reader.h"
#include "image/tga.h"

namespace {

// Headers may declare sizes up to 65535 x 65535, legitimate for a run-length
// TGA or a GIF frame that ends early; a small pixel limit keeps the fuzzer's
// memory low.
const kwz::ReadLimits kLimits{4096 * 4096};

uint32_t Value(const kwz::ImageRecord& image, uint32_t x, uint32_t y) {
  const int bits = image.bitsPerPixel();
  const uint8_t* row = image.row(y);
  if (bits > 8) {
    const uint32_t n = static_cast<uint32_t>(image.bytesPerPixel());
    uint32_t v = 0;
    for (uint32_t k = 0; k < n; ++k) v |= uint32_t{row[x * n + k]} << (8 * k);
    return v;
  }
  if (bits > 4) return row[x];
  const bool packed = (image.layout() & kwz::PackedFlag) != 0;
  const unsigned field = !packed || bits == 3 ? 4 : static_cast<unsigned>(bits);
  const uint32_t bit = x * field;
  return (row[bit >> 3] >> (8 - field - (bit & 7))) & ((1u << field) - 1);
}

// The scratch file for the bytes, removed first: on some file systems
// truncating a file costs far more than making a new one.
const std::string& Scratch(const uint8_t* data, size_t size, const char* extension) {
  std::remove(kwz::fuzz::ScratchPath(extension).c_str());
  return kwz::fuzz::WriteScratch(data, size, extension);
}

// Writes the record as TGA, plain or run-length coded, and reads it back.
void CheckTgaRoundTrip(const kwz::ImageRecord& image, bool pack) {
  const std::string& path = kwz::fuzz::ScratchPath("out.tga");
  std::remove(path.c_str());
  if (!kwz::WriteTga(image, path, pack)) std::abort();
  auto back = kwz::ReadTga(path);
  if (!back || back->width() != image.width() || back->height() != image.height()) std::abort();
  for (uint32_t y = 0; y < image.height(); ++y) {
    for (uint32_t x = 0; x < image.width(); ++x) {
      if (Value(*back, x, y) != Value(image, x, y)) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t* file = data + 1;
  const size_t fileSize = size - 1;
  const bool pack = (data[0] & 2) != 0;
  if (data[0] & 1) {
    kwz::GifReader gif(Scratch(file, fileSize, "gif"), kLimits);
    if (!gif.signatureOk() && gif.reason().empty()) std::abort();
    while (gif.hasFrame()) {
      kwz::ReadResult frame = gif.ReadNext((data[0] & 4) == 0);
      if (!frame.image) {
        if (frame.reason.empty()) std::abort();
        break;
      }
      CheckTgaRoundTrip(*frame.image, pack);
    }
  } else {
    kwz::ReadResult read = kwz::ReadTgaFile(Scratch(file, fileSize, "tga"), kLimits);
    if (read.image) {
      CheckTgaRoundTrip(*read.image, pack);
    } else if (read.reason.empty()) {
      std::abort();
    }
  }
  return 0;
}
