// The message table (index = ErrorCode = exit status) and the run-ending error.
#pragma once

#include <string>

#include "core/error_code.h"
#include "app/settings.h"

namespace kwz {

// Message text for codes 1 to 8 with its argument filled in; code 0 is the
// usage screen, which UsageText builds from the settings.
std::string ErrorMessage(ErrorCode code, const std::string& argument);

// Prints the message and a newline, then ends the process with the code as
// exit status. Files already written stay as they are.
[[noreturn]] void FatalError(ErrorCode code, const std::string& argument, const Settings& settings);

// Installed as the handler of failed allocations: "Out of memory!", status 7;
// inside a DeferredFailures scope it throws std::bad_alloc instead.
void OutOfMemoryHandler();

}  // namespace kwz
