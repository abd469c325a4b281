// Arbitrary bytes as a .kwz file: the container reader must refuse or decode
// them without touching memory it does not own, and a walk over the same
// bytes in memory must meet the same records.
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "core/crc32c.h"
#include "core/error_code.h"
#include "fuzz_support.h"
#include "container/archive_file.h"
#include "container/record_walk.h"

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

// What reading met: per record the checksum of its image (every byte the
// record claims to own is read) or 0 for a damaged one; then 1 for a clean
// end, 2 for bad data, 3 for the read error.
uint32_t Sum(const kwz::ImageRecord& image, std::span<const uint8_t> block) {
  const uint32_t crc = kwz::Crc32c(0, image.headerBytes(), kwz::ImageHeaderSize);
  return kwz::Crc32c(kwz::Crc32c(crc, image.pixels(), image.dataSize() + image.paletteBytes()),
                     block.data(), block.size()) | 0x10;
}

std::vector<uint32_t> ReadFile(const uint8_t* data, size_t size) {
  std::vector<uint32_t> met;
  const std::string& path = kwz::fuzz::WriteScratch(data, size, "kwz");
  kwz::ArchiveFile archive;
  try {
    archive.Open(path, true);
    for (;;) {
      std::unique_ptr<kwz::AttachedBlock> block;
      auto image = archive.ReadImage(&block);
      if (image) {
        met.push_back(Sum(*image, block ? std::span<const uint8_t>(block->payload)
                                        : std::span<const uint8_t>()));
      } else if (archive.fault() == kwz::RecordFault::Damaged) {
        // A damaged but framed record is passed over; reading goes on behind it.
        met.push_back(0);
      } else {
        break;
      }
    }
    met.push_back(archive.isOpen() ? 1 : 2);
  } catch (const kwz::KwzError& e) {
    // A slow-coded record whose range-coded section lacks its start marker
    // ends the read with the read error, as it ends the program.
    met.push_back(e.code() == kwz::ErrorCode::BadFile ? 2 : 3);
  }
  return met;
}

std::vector<uint32_t> ReadMemory(const uint8_t* data, size_t size) {
  std::vector<uint32_t> met;
  kwz::RecordWalk walk(std::span<const uint8_t>(data, size));
  try {
    for (;;) {
      kwz::WalkStep step = walk.Read();
      if (step == kwz::WalkStep::Record) {
        const kwz::RecordView& view = walk.record().view;
        if (auto image = kwz::DecodeRecord(view)) {
          // A block is handed out whole: its bytes rounded up to 4.
          std::vector<uint8_t> block(view.block.begin(), view.block.end());
          if (view.hasBlock()) block.resize(kwz::NewAttachedBlock(0, static_cast<uint32_t>(block.size()))->size());
          met.push_back(Sum(*image, block));
          continue;
        }
        step = walk.Reject();
      }
      if (step == kwz::WalkStep::Damaged) {
        met.push_back(0);
        continue;
      }
      met.push_back(step == kwz::WalkStep::End ? 1 : 2);
      break;
    }
  } catch (const kwz::KwzError&) {
    met.push_back(3);
  }
  return met;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (DeclaresHugeSlowImage(data, size)) return 0;
  if (ReadFile(data, size) != ReadMemory(data, size)) __builtin_trap();
  return 0;
}
