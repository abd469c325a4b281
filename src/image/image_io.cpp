/*
 * Builds refusal results and checks a pixel count against the limit, naming the limit when it is
 * exceeded.
 */
#include "image/image_io.h"

namespace kwz {

ReadResult Refused(std::string reason) {
  ReadResult result;
  result.reason = std::move(reason);
  return result;
}

std::string PixelLimitReason(uint64_t width, uint64_t height, const ReadLimits& limits) {
  // With 64-bit operands, two 16-bit sizes multiply without overflow.
  const uint64_t pixels = width * height;
  if (pixels <= limits.maxPixels) return {};
  return std::to_string(width) + "x" + std::to_string(height) + " is " + std::to_string(pixels) +
         " pixels, more than the limit of " + std::to_string(limits.maxPixels) + " (MaxPixels)";
}

}  // namespace kwz
