// Speed of the fast coder alone: codes the bytes of binary PGM/PPM files as
// one plane each (filter kind 0, model flags 0 and 1), decodes them back,
// checks the round trip and prints MB/s. Built by hand against the library:
//   g++ -O2 -std=c++20 -Isrc bench/fast_coder_speed.cpp build/libkwzcore.a -o build/fast_coder_speed
//   build/fast_coder_speed [-r repeats] img.ppm ...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "bench_support.h"
#include "fastcoder/fast_coder.h"

namespace {

bool ReadPnm(const char* name, std::vector<uint8_t>& pixels, uint32_t& rowLen) {
  bench::PnmImage image;
  if (!bench::ReadPnm(name, image)) return false;
  rowLen = image.width * image.channels;
  pixels = std::move(image.pixels);
  return true;
}

using bench::Now;

}  // namespace

int main(int argc, char** argv) {
  int repeats = 3;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "-r") == 0) {
    repeats = std::atoi(argv[2]);
    first = 3;
  }
  double encBytes = 0, encTime = 0, decTime = 0;
  uint64_t coded = 0;
  for (int i = first; i < argc; ++i) {
    std::vector<uint8_t> plane;
    uint32_t rowLen = 0;
    if (!ReadPnm(argv[i], plane, rowLen)) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    const uint32_t size = static_cast<uint32_t>(plane.size());
    for (int flag = 0; flag <= 1; ++flag) {
      const kwz::ChannelCoding coding{0, flag, 0, false};
      const kwz::CodeCounts counts;  // no filter ran: no codes counted
      std::vector<uint8_t> bytes;
      for (int r = 0; r < repeats; ++r) {
        kwz::BitWriter bs;
        bs.BeginWrite(size_t{size} * 2 + 65536);
        const double t0 = Now();
        kwz::FastEncode(bs, coding, counts, plane.data(), size, rowLen);
        const size_t n = bs.FinishWrite();
        encTime += Now() - t0;
        encBytes += size;
        bytes.assign(bs.data(), bs.data() + n);
      }
      coded += bytes.size();
      std::vector<uint8_t> out(size);
      for (int r = 0; r < repeats; ++r) {
        kwz::BitReader bs(bytes);
        const double t0 = Now();
        const bool ok = kwz::FastDecode(bs, coding, rowLen, out.data(), size);
        decTime += Now() - t0;
        if (!ok || out != plane) {
          std::fprintf(stderr, "round trip failed: %s flag %d\n", argv[i], flag);
          return 1;
        }
      }
    }
  }
  std::printf("encode %.2f MB/s  decode %.2f MB/s  (%.0f bytes -> %llu per pass)\n",
              encBytes / encTime / 1e6, encBytes / decTime / 1e6, encBytes / repeats,
              static_cast<unsigned long long>(coded));
  return 0;
}
