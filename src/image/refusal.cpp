/*
 * Builds the refusal text for an unsupported maximum sample value, calling values above 255 16-bit
 * samples.
 */
#include "image/refusal.h"

namespace kwz {

std::string MaxValueRefusal(int maxValue, int allowed) {
  const std::string value = std::to_string(maxValue);
  if (maxValue > 255) return "16-bit samples (maximum value " + value + ") are not supported";
  return "maximum value " + value + " is not supported (only " + std::to_string(allowed) + ")";
}

}  // namespace kwz
