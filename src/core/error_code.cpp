/*
 * Turns an errno value into a reason line using the text std::strerror gives for it.
 */
#include "core/error_code.h"

#include <cstring>

namespace kwz {

std::string SystemReasonLine(const std::string& path, int error) {
  if (error == 0) return {};
  return ReasonLine(path, std::strerror(error));
}

}  // namespace kwz
