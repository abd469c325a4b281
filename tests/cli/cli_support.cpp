/*
 * Test helpers: netpbm decoding so pixels compare alike, banner stripping, a bitmap too big for
 * memory, and a kwz run under an address-space limit.
 */
#include "cli/cli_support.h"

#include <cstdint>
#include <stdexcept>

#include "platform/byte_order.h"

namespace kwz::test {

bool HaveNetpbm() { return HaveTool("bmptopnm") && HaveTool("pnmtopnm") && HaveTool("ppmtoppm"); }

std::string NetpbmPixels(const std::string& path) {
  const std::string head = ReadFileBytes(path).substr(0, 2);
  // Files starting with "BM" go through bmptopnm; anything else is taken as PNM.
  const std::string pnm = ToolOutput({head == "BM" ? "bmptopnm" : "pnmtopnm", path});
  RunResult r = RunProgram({"ppmtoppm"}, "", pnm);
  if (r.status != 0) throw std::runtime_error("ppmtoppm failed on " + path);
  return r.out;
}

std::string AfterBanner(const std::string& out) {
  const std::string banner = "KWZ lossless image compressor, v.2.01\n";
  // A missing banner is marked rather than thrown, so failed comparisons show the whole output.
  if (out.compare(0, banner.size(), banner) != 0) return "<no banner>" + out;
  return out.substr(banner.size());
}

std::string BitmapTooLargeForMemory() {
  std::string bmp(54 + 8, '\0');
  auto* b = reinterpret_cast<uint8_t*>(bmp.data());
  b[0] = 'B';
  b[1] = 'M';
  Store32(b + 10, 54 + 8);
  Store32(b + 14, 40);
  // 65535 x 65535 at 8 bits is about 4.3 GB, well past the limit; the 8 trailing bytes hold the
  // two palette entries.
  Store32(b + 18, 65535);
  Store32(b + 22, 65535);
  Store16(b + 26, 1);
  Store16(b + 28, 8);
  Store32(b + 30, 1);
  Store32(b + 46, 2);
  return bmp;
}

std::string UnderMemoryLimit(const std::string& args) {
  // ulimit -v counts kilobytes; exec makes the exit status kwz's own.
  return "ulimit -v 1000000 && exec ./kwz " + args;
}

}  // namespace kwz::test
