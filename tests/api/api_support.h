// Helpers for the library's tests: pixels of netpbm files read independently
// of the program's readers, and the program's archive of a file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kwz/kwz.hpp"

namespace kwz::test {

struct Pixels {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 0;  // 1 grey, 3 RGB, 4 RGBA
  std::vector<uint8_t> samples;

  ImageView view() const { return ImageView(samples.data(), width, height, channels); }
};

// The pixels of a binary PGM, PPM or PAM file (depth 1, 3 or 4) of maximal
// value 255.
Pixels ReadNetpbm(const std::string& path);

// The archive the program writes for the file with these switches.
std::vector<uint8_t> ProgramArchive(const std::string& path,
                                    const std::vector<std::string>& switches);

std::vector<uint8_t> AsBytes(const std::string& s);

}  // namespace kwz::test
