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

}  // namespace kwz::test
