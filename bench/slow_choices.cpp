// What the slow coder's filter search chooses for an image, beside every
// fixed choice of the slow coder's models: per channel, each position's
// model (edge-context 5 or gradient 6, decorrelated 13 or 14 after position
// 0), and the joint path with one model for all channels; grey images also
// transposed. Sizes are of the slow coding alone (the fast coding -S also
// tries is left out).
// Built by hand against the library:
//   g++ -O2 -ffp-contract=off -std=c++20 -Isrc bench/slow_choices.cpp \
//       build/libkwzcore.a build/libkwz.a -lspng -o build/slow_choices
//   build/slow_choices [-Qn] [-t] img.ppm ...
// -t: only the search's choice and the same choice on the transposed image.
// Prints one line per coding: the template value (modes by position, 'J'
// for joint, 'T' transposed) and the payload bytes; then the search's choice
// and the smallest fixed choice.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "container/record_codec.h"
#include "filter/filter_template.h"
#include "image/pnm.h"

namespace {

uint32_t Code(const char* name, kwz::RecordOptions options, uint32_t* templateValue) {
  auto image = kwz::ReadPnm(name);
  if (!image) return 0;
  const kwz::EncodedRecord record = kwz::EncodeRecord(*image, nullptr, options);
  if (templateValue) *templateValue = options.templateValue;
  return record.payloadSize();
}

std::string Describe(uint32_t value) {
  const int b = static_cast<int>((value >> 16) & 7);
  std::string s;
  for (int p = 0; p < b; ++p) {
    if (p) s += ',';
    s += std::to_string((value >> (4 * (b - 1 - p))) & 15);
  }
  s += kwz::TemplatePerChannel(value) ? " P" : " J";
  if (kwz::TemplateTransposed(value)) s += " T";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  int fsq = 1;
  bool onlyTransposed = false;
  std::vector<const char*> names;
  for (int i = 1; i < argc; ++i) {
    if (!std::strncmp(argv[i], "-Q", 2)) fsq = std::atoi(argv[i] + 2);
    else if (!std::strcmp(argv[i], "-t")) onlyTransposed = true;
    else names.push_back(argv[i]);
  }
  for (const char* name : names) {
    auto image = kwz::ReadPnm(name);
    if (!image) return 2;
    const int b = image->bytesPerPixel();
    kwz::RecordOptions base;
    base.slowCoder = 1;
    base.keepSmallest = false;
    base.fsq = fsq;

    kwz::RecordOptions searched = base;
    searched.templateUsage = 1;
    uint32_t chosen = 0;
    const uint32_t searchBytes = Code(name, searched, &chosen);

    // Fixed choices: (kind, decorrelation) of every position, per channel
    // or joint (one kind for all).
    std::vector<uint32_t> fixed;
    const uint32_t head = uint32_t{1} << 19 | static_cast<uint32_t>(b) << 16;
    const int combos = b == 1 ? 2 : 32;
    for (int c = 0; c < combos; ++c) {
      uint32_t modes = 0;
      for (int p = 0; p < b; ++p) {
        const int bits = p == 0 ? c & 1 : (c >> (2 * p - 1)) & 3;
        modes = modes << 4 | (5 + (bits & 1) + 8 * (bits >> 1));
      }
      fixed.push_back(head | uint32_t{1} << 20 | modes);
      // Grey images also on their transpose.
      if (b == 1) fixed.push_back(head | uint32_t{3} << 20 | modes);
      // The joint path takes one kind for every channel.
      if (b > 1) {
        bool oneKind = true;
        for (int p = 1; p < b; ++p) oneKind &= ((modes >> (4 * p)) & 3) == (modes & 3);
        if (oneKind) fixed.push_back(head | modes);
      }
    }
    std::printf("%s: search (Q%d) %s %u bytes\n", name, fsq, Describe(chosen).c_str(), searchBytes);
    {
      kwz::RecordOptions options = base;
      options.templateUsage = 2;
      options.templateValue = chosen ^ uint32_t{1} << 21;
      std::printf("  transposed: %s %u\n", Describe(options.templateValue).c_str(),
                  Code(name, options, nullptr));
      if (onlyTransposed) continue;
    }
    uint32_t bestBytes = 0xFFFFFFFF, bestValue = 0;
    for (uint32_t value : fixed) {
      kwz::RecordOptions options = base;
      options.templateUsage = 2;
      options.templateValue = value;
      const uint32_t bytes = Code(name, options, nullptr);
      std::printf("  %-12s %u\n", Describe(value).c_str(), bytes);
      if (bytes < bestBytes) {
        bestBytes = bytes;
        bestValue = value;
      }
    }
    std::printf("%s: chosen %s %u, best fixed %s %u (%+.2f%%)\n", name, Describe(chosen).c_str(),
                searchBytes, Describe(bestValue).c_str(), bestBytes,
                100.0 * (double(searchBytes) - bestBytes) / bestBytes);
    std::fflush(stdout);
  }
  return 0;
}
