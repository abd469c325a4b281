// Codes one binary PGM/PPM through libkwz on one thread, the way `kwz -J1`
// codes the file, and writes the stream to a file: for comparing the
// library's instruction count with the program's under callgrind
// (the inclusive cost of kwz::Encode against that of EncodeRecord in
// `kwz -J1`), since timings on a loaded machine do not compare.
//
//   g++ -O2 -std=c++20 -Iinclude bench/library_encode.cpp build/libkwz.a -lpthread \
//       -o build/library_encode
//   valgrind --tool=callgrind build/library_encode photo.ppm out.kwz [-S|-E<n>|-Q<n>]
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kwz/kwz.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: library_encode in.pnm out.kwz [-S|-E<n>|-Q<n>]...\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string magic;
  unsigned width = 0, height = 0, maxValue = 0;
  in >> magic >> width >> height >> maxValue;
  in.get();
  const unsigned channels = magic == "P5" ? 1 : 3;
  std::vector<uint8_t> pixels(size_t{width} * height * channels);
  in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
  if ((magic != "P5" && magic != "P6") || maxValue != 255 || !in) {
    std::fprintf(stderr, "%s: not an 8-bit binary PGM/PPM\n", argv[1]);
    return 1;
  }
  kwz::EncodeOptions options;
  options.threads = 1;
  for (int i = 3; i < argc; ++i) {
    const std::string s = argv[i];
    if (s == "-S") options.slow = true;
    if (s.rfind("-E", 0) == 0) options.maxError = std::stoi(s.substr(2));
    if (s.rfind("-Q", 0) == 0) options.quality = std::stoi(s.substr(2));
  }
  try {
    const std::vector<uint8_t> stream =
        kwz::Encode(kwz::ImageView(pixels.data(), width, height, channels), options);
    std::ofstream(argv[2], std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()),
               static_cast<std::streamsize>(stream.size()));
  } catch (const kwz::Error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
