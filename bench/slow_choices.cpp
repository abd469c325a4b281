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
// -r: every coding a record may take under -S, by the bytes it gives: the
//     record-level codings (the search's, the fast coder's, the whole image
//     without filters by either coder, straight and transposed), each
//     channel plane under every mode the slow coder writes (with the
//     decorrelation of the analysis), and the joint codings; grey screens
//     stored as colour, charts and text show where their bytes go.
// Prints one line per coding: the template value (modes by position, 'J'
// for joint, 'T' transposed) and the payload bytes; then the search's choice
// and the smallest fixed choice.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "container/record_codec.h"
#include "core/bit_stream.h"
#include "filter/channel_coding.h"
#include "filter/channel_plan.h"
#include "filter/decorrelation_analysis.h"
#include "filter/filter_template.h"
#include "filter/transpose.h"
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

uint32_t RecordBytes(const char* name, kwz::RecordOptions options) {
  return Code(name, options, nullptr);
}

// Every coding a record could take under -S, by its bytes.
void RecordChoices(const char* name) {
  kwz::RecordOptions base;
  base.keepSmallest = false;
  base.autoCoder = false;
  std::printf("%s\n", name);
  struct Row {
    const char* what;
    int slow, filters;
    bool transposed;
  };
  const Row rows[] = {{"slow search", 1, 1, false},    {"fast search", 0, 1, false},
                      {"fast whole", 0, 0, false},     {"fast whole T", 0, 0, true},
                      {"pixel whole", 1, 0, false},    {"pixel whole T", 1, 0, true}};
  for (const Row& r : rows) {
    kwz::RecordOptions o = base;
    o.slowCoder = r.slow;
    o.useFilters = r.filters;
    o.transposed = r.transposed;
    o.templateUsage = r.filters ? 1 : 0;
    uint32_t chosen = 0;
    const auto start = std::chrono::steady_clock::now();
    const uint32_t bytes = Code(name, o, &chosen);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("  %-14s %8u %6.3f s", r.what, bytes, seconds);
    if (r.filters) std::printf("  (%s)", Describe(chosen).c_str());
    std::printf("\n");
  }
  auto image = kwz::ReadPnm(name);
  if (!image || image->bitsPerPixel() <= 4) return;
  const int b = image->bytesPerPixel();
  static constexpr uint8_t Modes[] = {0, 1, 5, 6, 8, 9, 13, 14};
  for (int t = 0; t < 2; ++t) {
    if (t) kwz::TransposeImage(*image);
    kwz::StreamState state;
    state.bytesPerPixel = b;
    state.slowCoder = 1;
    kwz::AnalyseDecorrelation(*image, {1, true, true}, state.channels);
    std::vector<uint8_t> plane(size_t{image->width()} * image->height());
    kwz::CoderWorkspace workspace;
    kwz::BitWriter out;
    uint32_t bestSum = 0;
    for (int p = 0; p < b; ++p) {
      const int ch = state.channels[p].channelAtPosition;
      std::printf("  %s plane %d (channel %d):", t ? "T" : " ", p, ch);
      uint32_t best = 0xFFFFFFFF;
      for (uint8_t mode : Modes) {
        if (!kwz::PlanChannel(mode, p, kwz::ScopeOf(state, false)).writable) continue;
        kwz::StreamState s = state;
        s.channels[ch].mode = mode;
        out.BeginWrite(size_t{image->dataSize()} + kwz::CodingSlack);
        kwz::EncodeChannelPlane(out, s, false, *image, ch, plane.data(), workspace);
        const uint32_t bytes = static_cast<uint32_t>((out.bitsWritten() + 7) / 8);
        best = std::min(best, bytes);
        std::printf(" %u:%u", mode, bytes);
      }
      bestSum += best;
      std::printf("\n");
    }
    std::printf("  %s best per-channel sum %u\n", t ? "T" : " ", bestSum);
    // Joint codings: one mode for every channel (the one at position 0
    // without decorrelation).
    std::printf("  %s joint:", t ? "T" : " ");
    for (uint8_t mode : Modes) {
      if (b < 2) break;
      kwz::StreamState s = state;
      for (int p = 0; p < b; ++p) {
        const int ch = s.channels[p].channelAtPosition;
        s.channels[ch].mode = p == 0 ? static_cast<uint8_t>(mode & ~kwz::DecorrelateBit) : mode;
      }
      if (!kwz::ChannelsWritable(s, true)) continue;
      auto copy = kwz::AllocImage(static_cast<int>(image->width()), static_cast<int>(image->height()),
                                  image->bitsPerPixel(), false, false);
      copy->setFormat(image->format());
      std::memcpy(copy->pixels(), image->pixels(), image->dataSize());
      out.BeginWrite(size_t{image->dataSize()} + kwz::CodingSlack);
      kwz::EncodeJoint(out, s, false, *copy, workspace);
      std::printf(" %u:%u", mode, static_cast<uint32_t>((out.bitsWritten() + 7) / 8));
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int fsq = 1;
  bool onlyTransposed = false;
  bool records = false;
  std::vector<const char*> names;
  for (int i = 1; i < argc; ++i) {
    if (!std::strncmp(argv[i], "-Q", 2)) fsq = std::atoi(argv[i] + 2);
    else if (!std::strcmp(argv[i], "-t")) onlyTransposed = true;
    else if (!std::strcmp(argv[i], "-r")) records = true;
    else names.push_back(argv[i]);
  }
  for (const char* name : names) {
    if (records) {
      RecordChoices(name);
      continue;
    }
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
