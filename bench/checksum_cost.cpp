// Share of the checksum records in the cost of compressing: for each binary
// PGM/PPM file, the time WriteImage takes to code and append the image (with
// the default settings, into a scratch archive) against the time the CRC-32C
// of the written record takes. Built by hand against the library:
//   g++ -O2 -std=c++20 -Isrc bench/checksum_cost.cpp \
//       build/libkwzcore.a build/libkwz.a -lspng -o build/checksum_cost
//   build/checksum_cost [-r repeats] img.ppm ...
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_support.h"
#include "container/archive_file.h"
#include "core/crc32c.h"

namespace {

std::unique_ptr<kwz::ImageRecord> ToRecord(const bench::PnmImage& p) {
  const int bits = static_cast<int>(p.channels) * 8;
  auto image = kwz::AllocImage(static_cast<int>(p.width), static_cast<int>(p.height), bits, false,
                               true);
  if (p.channels == 1) image->setFormat(static_cast<uint8_t>(8 | kwz::GreyFlag));
  // PNM colour is red, green, blue; records hold blue, green, red.
  for (size_t i = 0; i < p.pixels.size(); i += p.channels) {
    for (uint32_t c = 0; c < p.channels; ++c) {
      image->pixels()[i + c] = p.pixels[i + (p.channels == 3 ? 2 - c : c)];
    }
  }
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  int repeats = 3;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "-r") == 0) {
    repeats = std::max(1, std::atoi(argv[2]));
    first = 3;
  }
  const std::string scratch = "/tmp/kwz_checksum_cost." + std::to_string(getpid()) + ".kwz";
  double totalWrite = 0, totalCrc = 0;
  for (int a = first; a < argc; ++a) {
    bench::PnmImage pnm;
    if (!bench::ReadPnm(argv[a], pnm)) {
      std::fprintf(stderr, "%s: not a binary PGM/PPM file\n", argv[a]);
      continue;
    }
    double bestWrite = 1e30, bestCrc = 1e30;
    std::string record;
    for (int r = 0; r < repeats; ++r) {
      auto image = ToRecord(pnm);
      std::remove(scratch.c_str());
      kwz::ArchiveFile archive;
      archive.Open(scratch, false);
      kwz::RecordOptions options;
      const double t0 = bench::Now();
      if (archive.WriteImage(*image, nullptr, options) == 0) return 1;
      bestWrite = std::min(bestWrite, bench::Now() - t0);
      archive.Close();
      std::ifstream in(scratch, std::ios::binary);
      record.assign(std::istreambuf_iterator<char>(in), {});
      const double t1 = bench::Now();
      volatile uint32_t crc = kwz::Crc32c(0, record.data(), record.size() - kwz::ChecksumRecordSize);
      (void)crc;
      bestCrc = std::min(bestCrc, bench::Now() - t1);
    }
    totalWrite += bestWrite;
    totalCrc += bestCrc;
    std::printf("%-40s %9zu bytes  write %8.2f ms  crc %7.3f ms  %6.3f%%\n", argv[a], record.size(),
                bestWrite * 1e3, bestCrc * 1e3, 100 * bestCrc / bestWrite);
  }
  std::remove(scratch.c_str());
  if (totalWrite > 0) {
    std::printf("all: write %.1f ms, crc %.3f ms, %.3f%%\n", totalWrite * 1e3, totalCrc * 1e3,
                100 * totalCrc / totalWrite);
  }
  return 0;
}
