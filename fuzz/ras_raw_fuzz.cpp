// Arbitrary bytes through the Sun raster reader, the raw reader and the
// archive-information parser. The first byte picks the target:
//   0  the rest is a Sun raster file
//   1  8 bytes of raw settings, then the raw file; archive blocks the reader
//      makes must parse back with the reader's own name and sizes
//   2  4 bytes of image geometry, then a RawArchiveInfo payload; every part
//      the parser accepts is read to its end
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "image/ras.h"
#include "image/raw.h"
#include "image/raw_archive_info.h"
#include "platform/byte_order.h"

namespace {

constexpr uint64_t MaxPixels = 4096 * 4096;
volatile uint8_t sink = 0;

void Touch(const uint8_t* p, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) sink = static_cast<uint8_t>(sink ^ p[i]);
}

void TouchImage(const kwz::ImageRecord& image) {
  Touch(image.pixels(), image.dataSize() + image.paletteBytes());
}

// A raster header may declare 65535 x 65535 pixels, which a byte-encoded
// file of a few hundred kilobytes can legitimately fill; a small pixel limit
// keeps the fuzzer's memory low. Every refusal must say why.
void FuzzRas(const uint8_t* file, size_t size) {
  const kwz::ReadResult read =
      kwz::ReadRasFile(kwz::fuzz::WriteScratch(file, size, "ras"), kwz::ReadLimits{MaxPixels});
  if (read.image) {
    TouchImage(*read.image);
  } else if (read.reason.empty()) {
    std::abort();
  }
}

void FuzzRaw(const uint8_t* data, size_t size) {
  if (size < 8) return;
  kwz::RawSettings s;
  s.RawMode = 1;
  s.XSize = 1 + kwz::Load16(data) % 4096;
  s.YSize = 1 + kwz::Load16(data + 2) % 4096;
  s.BytesPerPixel = 1 + (data[4] & 3);
  s.ArchiveMode = (data[4] >> 2) & 1;
  s.HeaderSize = data[5];
  s.Alignment = 1 + kwz::Load16(data + 6) % 0xFFFF;
  kwz::DirEntry entry;
  entry.lastWrite = static_cast<std::time_t>(kwz::Load16(data)) * 86400;
  kwz::ReadResult read =
      kwz::ReadRawFile(kwz::fuzz::WriteScratch(data + 8, size - 8, "raw"), s, entry, {});
  if (!read.image) {
    if (read.reason.empty()) std::abort();
    return;
  }
  const std::unique_ptr<kwz::ImageRecord> image = std::move(read.image);
  const std::unique_ptr<kwz::AttachedBlock> block = std::move(read.metadata);
  TouchImage(*image);
  if (!s.ArchiveMode) return;
  kwz::RawArchiveInfo info;
  if (!block || !kwz::ParseRawArchiveInfo(*block, *image, info)) std::abort();
  if (info.fields.headerSize != static_cast<uint32_t>(s.HeaderSize)) std::abort();
  if (info.fields.name.find('/') != std::string::npos) std::abort();
}

void FuzzArchiveInfo(const uint8_t* data, size_t size) {
  if (size < 4) return;
  const int width = 1 + data[0] % 64;
  const int height = 1 + data[1] % 64;
  const int bits = 8 * (1 + (data[2] & 3));
  auto image = kwz::AllocImage(width, height, bits, false, true);
  kwz::AttachedBlock block;
  block.tag = kwz::RawArchiveInfoTag;
  block.payload.assign(data + 4, data + size);
  kwz::RawArchiveInfo info;
  if (!kwz::ParseRawArchiveInfo(block, *image, info)) return;
  Touch(info.header, info.fields.headerSize);
  Touch(info.trailer, info.fields.trailerSize);
  if (info.padding) Touch(info.padding, info.pad * image->height());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  switch (data[0] % 3) {
    case 0: FuzzRas(data + 1, size - 1); break;
    case 1: FuzzRaw(data + 1, size - 1); break;
    default: FuzzArchiveInfo(data + 1, size - 1); break;
  }
  return 0;
}
