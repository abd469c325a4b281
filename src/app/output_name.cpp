#include "app/output_name.h"

#include <cstdio>

#include "platform/file_info.h"

namespace kwz {

std::string BuildOutputName(const std::string& source, const std::string& extension) {
  size_t cut = source.rfind('.');
  const size_t slash = source.rfind('/');
  if (cut == std::string::npos || (slash != std::string::npos && slash > cut)) cut = source.size();
  return source.substr(0, cut) + "." + extension;
}

std::string MakeUniqueName(const std::string& outName, const std::string& extension,
                           int& nameCounter) {
  if (!FileExists(outName)) return outName;
  // The counter goes in at the extension, or after the first three characters
  // of a longer name (after the directory part, if any).
  const size_t dot = outName.rfind('.');
  size_t p = dot == std::string::npos ? outName.size() : dot;
  if (p > 4) {
    const size_t slash = outName.rfind('/');
    const size_t s = slash == std::string::npos ? 0 : slash;
    if (p - s > 4) {
      p = s + 4;
      // The cut falls between characters: never inside a UTF-8 sequence.
      const size_t first = slash == std::string::npos ? 0 : slash + 1;
      while (p > first && (static_cast<unsigned char>(outName[p]) & 0xC0) == 0x80) --p;
    }
  }
  for (;;) {
    char number[16];
    std::snprintf(number, sizeof number, "%04d", nameCounter);
    ++nameCounter;
    std::string candidate = outName.substr(0, p) + number + "." + extension;
    if (!FileExists(candidate)) return candidate;
  }
}

}  // namespace kwz
