// The running program's own path.
#pragma once

#include <string>

namespace kwz {

// From /proc/self/exe, falling back to argv0.
std::string ExecutablePath(const char* argv0);

}  // namespace kwz
