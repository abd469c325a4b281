// Small images built from the input go through the container, with a search
// quality, a near-lossless bound and the coder drawn from the input, and through the BMP
// and PNM writers and readers. They must come back exactly, or with every
// sample within the bound where the bound applies.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "image/bmp.h"
#include "image/pnm.h"
#include "container/archive_file.h"

namespace {

const int kDepths[] = {1, 2, 4, 5, 8, 8, 15, 16, 24, 32};

bool Same(const kwz::ImageRecord& a, const kwz::ImageRecord& b, bool comparePalette) {
  if (a.width() != b.width() || a.height() != b.height() || a.dataSize() != b.dataSize() ||
      a.bitsPerPixel() != b.bitsPerPixel()) {
    return false;
  }
  if (std::memcmp(a.pixels(), b.pixels(), a.dataSize()) != 0) return false;
  return !comparePalette || std::memcmp(a.palette(), b.palette(), a.paletteBytes()) == 0;
}

// Largest difference between the pixel bytes of two images of one geometry.
int MaxSampleError(const kwz::ImageRecord& a, const kwz::ImageRecord& b) {
  int worst = 0;
  for (uint32_t i = 0; i < a.dataSize(); ++i) {
    worst = std::max(worst, std::abs(int{a.pixels()[i]} - int{b.pixels()[i]}));
  }
  return worst;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const int width = 1 + data[0] % 64;
  const int height = 1 + data[1] % 64;
  const int bits = kDepths[data[2] % 10];
  const bool palette = (data[3] & 1) && bits <= 8;
  const bool grey = (data[3] & 2) && !palette;
  const bool pack = (data[3] & 4) != 0;
  const bool filters = (data[3] & 8) == 0;
  const bool slow = (data[3] & 16) != 0;
  const int maxError = data[4] & 15;
  const int fsq = (data[4] >> 4) % 10;
  // With the slow coder, a template may give every channel the edge model
  // (modes 5 and 13; joint or per channel), so the model is reached even
  // where the search would not pick it.
  const bool edgeTemplate = slow && (data[3] & 32) != 0;
  const bool edgePerChannel = (data[3] & 64) != 0;
  data += 5;
  size -= 5;

  auto image = kwz::AllocImage(width, height, bits, palette, true);
  if (grey) image->setFormat(static_cast<uint8_t>(image->format() | kwz::GreyFlag));
  uint8_t* bytes = image->pixels();
  const size_t total = image->dataSize() + image->paletteBytes();
  // The input fills the pixels (repeated, so runs appear) and the palette.
  for (size_t i = 0; i < total; ++i) bytes[i] = size ? data[i % size] : 0;
  // Packed rows keep the bits after their last pixel at zero.
  if (bits <= 4) {
    const int used = width * (bits == 3 ? 4 : bits);
    const int spare = static_cast<int>(image->rowBytes()) * 8 - used;
    for (uint32_t y = 0; y < image->height(); ++y) {
      image->row(y)[image->rowBytes() - 1] &= static_cast<uint8_t>(0xFF << spare);
    }
  }

  {
    const std::string& path = kwz::fuzz::ScratchPath("kwz");
    std::remove(path.c_str());
    kwz::ArchiveFile archive;
    archive.Open(path, false);
    kwz::RecordOptions options;
    options.pack = pack;
    options.useFilters = filters;
    options.maxError = maxError;
    options.fsq = fsq;
    options.slowCoder = slow;
    if (edgeTemplate) {
      const int b = (bits + 7) / 8;
      uint32_t modes = 0;
      for (int p = 0; p < b; ++p) modes = (modes << 4) | (p == 0 ? 5u : 13u);
      options.templateUsage = 2;
      options.templateValue = modes | uint32_t{edgePerChannel} << 20 | 1u << 19 |
                              static_cast<uint32_t>(b) << 16;
    }
    // WriteImage may transpose and change the pixels it codes.
    auto copy = kwz::AllocImage(width, height, bits, palette, true);
    copy->setFormat(image->format());
    std::memcpy(copy->pixels(), image->pixels(), total);
    if (archive.WriteImage(*copy, nullptr, options) == 0) std::abort();
    archive.Close();
    archive.Open(path, true);
    auto back = archive.ReadImage();
    if (!back || back->format() != image->format()) std::abort();
    // The bound holds on the filter path for grey bytes and 3 or 4 byte pixels.
    const int bytesPerPixel = image->bytesPerPixel();
    const bool bounded = pack && filters && bits > 4 && image->dataSize() >= 16 &&
                         ((bytesPerPixel == 1 && grey) || bytesPerPixel >= 3);
    if (bounded) {
      if (back->width() != image->width() || back->height() != image->height() ||
          MaxSampleError(*image, *back) > maxError) {
        std::abort();
      }
    } else if (!Same(*image, *back, true)) {
      std::abort();
    }
  }
  {
    const std::string& path = kwz::fuzz::ScratchPath("bmp");
    std::remove(path.c_str());  // writers never replace a file
    if (!kwz::WriteBmp(*image, path, pack)) std::abort();
    auto back = kwz::ReadBmp(path);
    // A bitmap keeps whole bytes for 5- to 7-bit pixels; the reader cuts
    // them to the depth, as the record's value range is 2^bits.
    auto expected = kwz::AllocImage(width, height, bits, palette, true);
    expected->setFormat(image->format());
    std::memcpy(expected->pixels(), image->pixels(), total);
    if (bits > 4 && bits < 8) {
      for (uint32_t i = 0; i < expected->dataSize(); ++i) {
        expected->pixels()[i] = static_cast<uint8_t>(expected->pixels()[i] & ((1 << bits) - 1));
      }
    }
    if (!back || !Same(*expected, *back, palette)) std::abort();
  }
  if ((bits == 8 && grey) || bits == 24) {
    const std::string& path = kwz::fuzz::ScratchPath("pnm");
    std::remove(path.c_str());  // writers never replace a file
    if (!kwz::WritePnm(*image, path, pack)) std::abort();
    auto back = kwz::ReadPnm(path);
    if (!back || !Same(*image, *back, false)) std::abort();
  }
  return 0;
}
