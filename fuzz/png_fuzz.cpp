// Arbitrary bytes through the PNG reader, with the CRC of every chunk made
// right first so that mutations reach the decoder (wrong CRCs are the tests'
// business). Every image read is written back as PNG with its metadata block
// and must read back as the same record with the same block; every refusal
// must say why.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "image/png.h"
#include "image/png_chunks.h"

namespace {

// Image data of a few kilobytes may legitimately inflate to a large image;
// a small pixel limit keeps the fuzzer's memory low.
const kwz::ReadLimits kLimits{4096 * 4096};

std::vector<uint8_t> WithRightCrcs(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  for (size_t at = kwz::PngSignatureSize; size - at >= 12 && at <= size;) {
    const uint32_t n = uint32_t{file[at]} << 24 | uint32_t{file[at + 1]} << 16 |
                       uint32_t{file[at + 2]} << 8 | file[at + 3];
    if (size - at - 12 < n) break;
    const uint32_t crc = kwz::PngCrc(0, file.data() + at + 4, size_t{n} + 4);
    for (int i = 0; i < 4; ++i) file[at + 8 + n + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    at += size_t{n} + 12;
  }
  return file;
}

bool SameRecord(kwz::ImageRecord& a, kwz::ImageRecord& b) {
  // A palette that is the record's grey ramp may come back as grey.
  kwz::PaletteToGrey(a);
  kwz::PaletteToGrey(b);
  if (a.width() != b.width() || a.height() != b.height() || a.format() != b.format()) return false;
  if (std::memcmp(a.pixels(), b.pixels(), a.dataSize()) != 0) return false;
  return !a.hasPalette() || std::memcmp(a.palette(), b.palette(), a.paletteBytes()) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file = WithRightCrcs(data, size);
  const std::string& in = kwz::fuzz::WriteScratch(file.data(), file.size(), "png");
  kwz::ReadResult first = kwz::ReadPngFile(in, kLimits);
  if (!first.image) {
    if (first.reason.empty()) std::abort();
    return 0;
  }
  if (!first.metadata) std::abort();
  const std::string& out = kwz::fuzz::ScratchPath("out.png");
  std::remove(out.c_str());
  if (!kwz::WritePngWithMetadata(*first.image, first.metadata.get(), out, true)) std::abort();
  kwz::ReadResult second = kwz::ReadPngFile(out, kLimits);
  if (!second.image || !second.metadata) std::abort();
  if (!SameRecord(*first.image, *second.image)) std::abort();
  if (second.metadata->payload != first.metadata->payload) std::abort();
  return 0;
}
