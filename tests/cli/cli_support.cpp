#include "cli/cli_support.h"

#include <cstdint>
#include <sstream>
#include <stdexcept>

#include "platform/byte_order.h"

namespace kwz::test {

bool HaveNetpbm() { return HaveTool("bmptopnm") && HaveTool("pnmtopnm") && HaveTool("ppmtoppm"); }

std::string NetpbmPixels(const std::string& path) {
  const std::string head = ReadFileBytes(path).substr(0, 2);
  const std::string pnm = ToolOutput({head == "BM" ? "bmptopnm" : "pnmtopnm", path});
  RunResult r = RunProgram({"ppmtoppm"}, "", pnm);
  if (r.status != 0) throw std::runtime_error("ppmtoppm failed on " + path);
  return r.out;
}

std::string AfterBanner(const std::string& out) {
  const std::string banner = "KWZ lossless image compressor, v.2.01\n";
  if (out.compare(0, banner.size(), banner) != 0) return "<no banner>" + out;
  return out.substr(banner.size());
}

std::string ReasonBefore(const std::string& out, const std::string& file,
                         const std::string& message) {
  const std::string tail = message + "\n";
  if (out.size() < tail.size() || out.compare(out.size() - tail.size(), tail.size(), tail) != 0) {
    return {};
  }
  const size_t end = out.size() - tail.size();
  if (end == 0 || out[end - 1] != '\n') return {};
  const size_t start = out.rfind('\n', end - 2) + 1;  // npos + 1 is 0
  const std::string line = out.substr(start, end - 1 - start);
  // The line may follow a statistics line that was not ended.
  const std::string lead = file + ": ";
  const size_t at = line.rfind(lead);
  if (at == std::string::npos || line.size() == at + lead.size()) return {};
  return line.substr(at + lead.size());
}

std::vector<std::string> PngPlacedChunkList(const std::string& png) {
  const auto big32 = [&png](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(png[at + i]);
    return v;
  };
  std::vector<std::string> out;
  const bool indexed = png.size() > 25 && png[25] == 3;  // IHDR's colour type
  char place = '<';
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t n = big32(at);
    const std::string type = png.substr(at + 4, 4);
    const std::string data = png.substr(at + 8, n);
    at += 12 + size_t{n};
    if (type == "PLTE" && indexed) {
      place = '=';
      continue;
    }
    if (type == "IDAT") {
      place = '>';
      continue;
    }
    if (type == "IHDR" || type == "IEND") continue;
    std::ostringstream line;
    line << place << ' ' << type << ' ' << std::hex;
    for (unsigned char c : data) line << int{c} << '.';
    out.push_back(line.str());
  }
  return out;
}

std::string BitmapTooLargeForMemory() {
  std::string bmp(54 + 8, '\0');
  auto* b = reinterpret_cast<uint8_t*>(bmp.data());
  b[0] = 'B';
  b[1] = 'M';
  Store32(b + 10, 54 + 8);
  Store32(b + 14, 40);
  Store32(b + 18, 65535);
  Store32(b + 22, 65535);
  Store16(b + 26, 1);
  Store16(b + 28, 8);
  Store32(b + 30, 1);
  Store32(b + 46, 2);
  return bmp;
}

std::string IniAllowingLargeImages() { return "[KWZ_Options]\nMaxPixels = 4294967296\n"; }

std::string UnderMemoryLimit(const std::string& args) {
  return "ulimit -v 1000000 && exec ./kwz " + args;
}

}  // namespace kwz::test
