// Arbitrary bytes as a .kwz file: the container reader must refuse or decode
// them without touching memory it does not own.
#include <cstdint>
#include <cstring>

#include "core/error_code.h"
#include "fuzz_support.h"
#include "container/archive_file.h"

namespace {

// True when a record in the bytes declares a slow-coded image larger than a
// fuzzing run affords. The reader allocates such records as declared (their
// coded size does not bound them), as the BMP reader does its images.
bool DeclaresHugeSlowImage(const uint8_t* data, size_t size) {
  size_t at = 0;
  while (at + 20 <= size && data[at] == 0x81) {
    const uint8_t* h = data + at + 4;
    uint32_t block = 0, payload = 0;
    if (data[at + 1] == 0x90) {
      if (at + 12 > size) return false;
      std::memcpy(&block, data + at + 8, 4);
      at += 12 + size_t{block};
      continue;
    }
    const uint64_t pixels = uint64_t{uint16_t(h[0] | h[1] << 8)} * uint16_t(h[2] | h[3] << 8);
    if ((h[11] & 0x24) == 0x24 && pixels * ((h[10] & 63) + 7) / 8 > (uint64_t{1} << 22)) return true;
    std::memcpy(&payload, h + 12, 4);
    at += 20;
    if (h[11] & 0x80) {
      if (at + 8 > size) return false;
      std::memcpy(&block, data + at + 4, 4);
      at += 8 + size_t{block};
    }
    at += size_t{payload} + ((h[10] & 0x80) ? size_t{3} << (h[10] & 31) : 0);
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (DeclaresHugeSlowImage(data, size)) return 0;
  const std::string& path = kwz::fuzz::WriteScratch(data, size, "kwz");
  kwz::ArchiveFile archive;
  try {
    archive.Open(path, true);
  } catch (const kwz::KwzError&) {
    return 0;
  }
  std::unique_ptr<kwz::AttachedBlock> block;
  // Bad data inside a record is reported, never thrown.
  for (;;) {
    auto image = archive.ReadImage(false, &block);
    if (!image) {
      // A damaged but framed record is passed over; reading goes on behind it.
      if (archive.fault() == kwz::RecordFault::Damaged) continue;
      break;
    }
    // Touch every byte the record claims to own.
    volatile uint8_t sink = 0;
    const size_t n = image->dataSize() + image->paletteBytes();
    for (size_t i = 0; i < n; ++i) sink = static_cast<uint8_t>(sink ^ image->pixels()[i]);
    if (block) {
      for (uint8_t b : block->payload) sink = static_cast<uint8_t>(sink ^ b);
    }
  }
  return 0;
}
