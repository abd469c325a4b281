// Speed of the kind-2 filter alone: runs ForwardAdaptive,
// ForwardAdaptiveNearLossless (e = 2) and InverseAdaptive over the planes of
// binary PGM/PPM files (one plane per channel), checks that the inverse
// restores the source, and prints ns per sample, best of the repeats. Built
// by hand against the library:
//   g++ -O2 -ffp-contract=off -std=c++20 -Isrc bench/adaptive_filter_speed.cpp \
//       build/libkwzcore.a build/libkwz.a -lspng -o build/adaptive_filter_speed
//   build/adaptive_filter_speed [-r repeats] [-dump out.bin] img.ppm ...
// -dump writes the codes, counts and reconstructions of a set of runs (e 0, 1
// and 3, planes as they are and shifted by another channel, inverse of
// arbitrary codes) to a file, so two builds can be compared byte for byte.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "filter/prediction_filters.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Plane {
  Bytes samples;
  Bytes other;  // another channel of the same image (or the plane itself)
  uint32_t w = 0, h = 0;
};

bool ReadPnm(const char* name, std::vector<Plane>& planes) {
  bench::PnmImage image;
  if (!bench::ReadPnm(name, image)) return false;
  const uint32_t ch = image.channels;
  const Bytes& pixels = image.pixels;
  std::vector<Bytes> channels(ch, Bytes(pixels.size() / ch));
  for (size_t i = 0; i < pixels.size(); ++i) channels[i % ch][i / ch] = pixels[i];
  for (uint32_t c = 0; c < ch; ++c) {
    planes.push_back({channels[c], channels[(c + 1) % ch], image.width, image.height});
  }
  return true;
}

using bench::Now;

void Put(std::FILE* f, const void* p, size_t n) { std::fwrite(p, 1, n, f); }

void Dump(const std::vector<Plane>& planes, const char* name) {
  std::FILE* f = std::fopen(name, "wb");
  if (!f) return;
  for (const Plane& p : planes) {
    for (int shifted = 0; shifted <= 1; ++shifted) {
      // A shifted plane carries another channel's values, as decorrelation does.
      Bytes source = p.samples;
      if (shifted) {
        for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(source[i] - p.other[i]);
      }
      for (int e : {0, 1, 3}) {
        Bytes plane = source;
        Bytes r = p.samples;
        uint32_t counts[256] = {};
        if (e == 0) {
          kwz::ForwardAdaptive(plane.data(), p.w, p.h, counts);
        } else {
          kwz::ForwardAdaptiveNearLossless(plane.data(), p.w, p.h, r.data(), e, counts);
        }
        Put(f, plane.data(), plane.size());
        Put(f, counts, sizeof counts);
        if (e > 0) Put(f, r.data(), r.size());
        kwz::InverseAdaptive(plane.data(), p.w, p.h, e);
        Put(f, plane.data(), plane.size());
      }
    }
    for (int e : {0, 1, 3}) {
      Bytes plane = p.samples;  // arbitrary codes
      kwz::InverseAdaptive(plane.data(), p.w, p.h, e);
      Put(f, plane.data(), plane.size());
    }
  }
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  int repeats = 7;
  const char* dump = nullptr;
  int first = 1;
  while (first + 1 < argc && argv[first][0] == '-') {
    if (std::strcmp(argv[first], "-r") == 0) repeats = std::atoi(argv[first + 1]);
    if (std::strcmp(argv[first], "-dump") == 0) dump = argv[first + 1];
    first += 2;
  }
  std::vector<Plane> planes;
  for (int i = first; i < argc; ++i) {
    if (!ReadPnm(argv[i], planes)) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
  }
  if (dump) {
    Dump(planes, dump);
    return 0;
  }
  double samples = 0;
  for (const Plane& p : planes) samples += p.samples.size();

  std::vector<Bytes> codes(planes.size());
  double best[3] = {1e30, 1e30, 1e30};
  for (int rep = 0; rep < repeats; ++rep) {
    double t[3] = {0, 0, 0};
    for (size_t k = 0; k < planes.size(); ++k) {
      const Plane& p = planes[k];
      uint32_t counts[256] = {};
      Bytes plane = p.samples;
      double t0 = Now();
      kwz::ForwardAdaptive(plane.data(), p.w, p.h, counts);
      t[0] += Now() - t0;
      codes[k] = plane;

      plane = p.samples;
      Bytes r = p.samples;
      t0 = Now();
      kwz::ForwardAdaptiveNearLossless(plane.data(), p.w, p.h, r.data(), 2, counts);
      t[1] += Now() - t0;

      plane = codes[k];
      t0 = Now();
      kwz::InverseAdaptive(plane.data(), p.w, p.h, 0);
      t[2] += Now() - t0;
      if (plane != p.samples) {
        std::fprintf(stderr, "round trip failed on plane %zu\n", k);
        return 1;
      }
    }
    for (int j = 0; j < 3; ++j) best[j] = std::min(best[j], t[j]);
  }
  std::printf("%.0f samples, best of %d\n", samples, repeats);
  const char* names[3] = {"ForwardAdaptive", "ForwardAdaptiveNearLossless(e=2)", "InverseAdaptive"};
  for (int j = 0; j < 3; ++j) std::printf("%-34s %6.2f ns/sample\n", names[j], best[j] * 1e9 / samples);
  return 0;
}
