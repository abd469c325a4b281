#include "cli/cli_support.h"

#include <stdexcept>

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

}  // namespace kwz::test
