// Arbitrary bytes as a .kwz file: the container reader must refuse or decode
// them without touching memory it does not own.
#include <cstdint>

#include "app/error_code.h"
#include "fuzz_support.h"
#include "stream/archive_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = kwz::fuzz::WriteScratch(data, size, "kwz");
  kwz::ArchiveFile archive;
  try {
    archive.Open(path, true);
  } catch (const kwz::KwzError&) {
    return 0;
  }
  std::unique_ptr<kwz::AttachedBlock> block;
  try {
    while (auto image = archive.ReadImage(false, &block)) {
      // Touch every byte the record claims to own.
      volatile uint8_t sink = 0;
      const size_t n = image->dataSize() + image->paletteBytes();
      for (size_t i = 0; i < n; ++i) sink = static_cast<uint8_t>(sink ^ image->pixels()[i]);
      if (block) {
        for (uint8_t b : block->payload) sink = static_cast<uint8_t>(sink ^ b);
      }
    }
  } catch (const kwz::KwzError&) {
    // A range-coded section without its start marker ends the run with
    // "Read error!": a clean refusal too.
  }
  return 0;
}
