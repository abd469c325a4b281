// Arbitrary bytes as a .kwz file: the container reader must refuse or decode
// them without touching memory it does not own, and a walk over the same
// bytes in memory must meet the same records.
#include <fcntl.h>
#include <unistd.h>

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

// Every image is held to this pixel limit, and slow-coded ones to a
// few thousand pixel bytes: the slow models spend about a microsecond per
// sample, a fast-coded image a few bytes of input can fill costs its
// allocation, clearing and copies, and the target must run hundreds of
// inputs a second to explore.
constexpr uint64_t FuzzMaxPixels = uint64_t{1} << 16;
constexpr uint64_t FuzzMaxSlowBytes = uint64_t{1} << 12;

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
    if ((h[11] & 0x24) == 0x24 && pixels * ((h[10] & 63) + 7) / 8 > FuzzMaxSlowBytes) return true;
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

// Reads every record through the archive's reader; touches every byte a
// returned record claims to own.
void ReadArchive(const std::string& path) {
  // The coders' tables outlive the archive, as a reader's do from one record
  // to the next: every decoding must start from reset tables.
  static kwz::CoderWorkspace workspace;
  kwz::ArchiveFile archive;
  archive.SetLimits({FuzzMaxPixels});
  archive.SetWorkspace(workspace);
  try {
    archive.Open(path, true);
  } catch (const kwz::KwzError&) {
    return;
  }
  std::unique_ptr<kwz::AttachedBlock> block;
  // Bad data inside a record is reported, never thrown.
  for (;;) {
    auto image = archive.ReadImage(&block);
    if (!image) {
      // A damaged but framed record is passed over, and one over the limit;
      // reading goes on behind it.
      if (archive.fault() == kwz::RecordFault::Damaged ||
          archive.fault() == kwz::RecordFault::OverLimit) {
        continue;
      }
      break;
    }
    volatile uint8_t sink = 0;
    const size_t n = image->dataSize() + image->paletteBytes();
    for (size_t i = 0; i < n; ++i) sink = static_cast<uint8_t>(sink ^ image->pixels()[i]);
    if (block) {
      for (uint8_t b : block->payload) sink = static_cast<uint8_t>(sink ^ b);
    }
  }
}

// What a walk meets, step by step, without decoding: the step, where the
// record lies, its checksum status and a checksum of its parts. Every other
// record read is rejected (as one that did not decode would be), so that
// passing over damage is walked too.
std::vector<uint64_t> Walk(kwz::RecordWalk walk, bool read) {
  std::vector<uint64_t> met;
  for (int i = 0; i < 4096; ++i) {
    kwz::WalkStep step = read ? walk.Read() : walk.Skip();
    met.push_back(static_cast<uint64_t>(step));
    if (step == kwz::WalkStep::End || step == kwz::WalkStep::Bad) break;
    const kwz::WalkedRecord& r = walk.record();
    met.push_back(r.offset);
    met.push_back(r.size);
    met.push_back(static_cast<uint64_t>(r.checksum));
    met.push_back(static_cast<uint64_t>(r.maxError));
    if (step != kwz::WalkStep::Record) continue;
    if (const auto block = walk.Block()) {
      met.push_back(kwz::Crc32c(0, block->data(), block->size()));
    }
    if (read) {
      met.push_back(kwz::RecordChecksum(r.view));
      if (i % 2 == 1) met.push_back(static_cast<uint64_t>(walk.Reject()));
    }
  }
  return met;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (DeclaresHugeSlowImage(data, size)) return 0;
  const std::string& path = kwz::fuzz::WriteScratch(data, size, "kwz");
  ReadArchive(path);
  // The walk over the file and the walk over the same bytes in memory agree.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const std::span<const uint8_t> bytes(data, size);
  for (const bool read : {false, true}) {
    if (Walk(kwz::RecordWalk(fd), read) != Walk(kwz::RecordWalk(bytes), read)) __builtin_trap();
  }
  close(fd);
  return 0;
}
