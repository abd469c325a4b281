/*
 * Test helpers: ReadNetpbm parses a netpbm header and copies the samples straight from the file's
 * bytes, and ProgramArchive runs the kwz program on a copy of a file in a sandbox and returns the
 * archive it writes beside it.
 */
#include "api/api_support.h"

#include <sstream>
#include <stdexcept>

#include "test_util.h"

namespace kwz::test {

Pixels ReadNetpbm(const std::string& path) {
  const std::string bytes = ReadFileBytes(path);
  std::istringstream in(bytes);
  std::string magic;
  in >> magic;
  Pixels p;
  int maxValue = 0;
  // Header tokens, skipping comments.
  const auto next = [&in]() {
    std::string token;
    while (in >> token && token[0] == '#') std::getline(in, token);
    return token;
  };
  if (magic == "P5" || magic == "P6") {
    p.width = static_cast<uint32_t>(std::stoul(next()));
    p.height = static_cast<uint32_t>(std::stoul(next()));
    maxValue = std::stoi(next());
    p.channels = magic == "P5" ? 1 : 3;
  } else if (magic == "P7") {
    // PAM headers are key/value pairs up to ENDHDR; the value after TUPLTYPE is read and ignored.
    for (std::string key = next(); key != "ENDHDR"; key = next()) {
      if (key == "TUPLTYPE") {
        next();
        continue;
      }
      const uint32_t value = static_cast<uint32_t>(std::stoul(next()));
      if (key == "WIDTH") p.width = value;
      if (key == "HEIGHT") p.height = value;
      if (key == "DEPTH") p.channels = value;
      if (key == "MAXVAL") maxValue = static_cast<int>(value);
    }
  }
  // An unknown magic leaves maxValue at 0, so it fails here as well.
  if (maxValue != 255 || p.channels == 0)
    throw std::runtime_error("not an 8-bit netpbm file: " + path);
  in.get();  // the one white-space byte before the samples
  const size_t size = size_t{p.width} * p.height * p.channels;
  // The string stream reads the same bytes, so its position is the offset of the first sample.
  const size_t at = static_cast<size_t>(in.tellg());
  if (bytes.size() < at + size) throw std::runtime_error("short netpbm file: " + path);
  p.samples.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                   bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
  return p;
}

std::vector<uint8_t> ProgramArchive(const std::string& path,
                                    const std::vector<std::string>& switches) {
  const KwzSandbox box;
  // With no slash rfind gives npos, and npos + 1 wraps to 0, keeping the whole path.
  const std::string name = path.substr(path.rfind('/') + 1);
  box.Add(path, name);
  std::vector<std::string> args = switches;
  args.push_back(name);
  const RunResult r = box.Run(args);
  if (r.status != 0) throw std::runtime_error("kwz failed on " + name + ": " + r.out);
  return AsBytes(ReadFileBytes(box / (name.substr(0, name.rfind('.')) + ".kwz")));
}

std::vector<uint8_t> AsBytes(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace kwz::test
