#include "app/messages.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include <unistd.h>

#include "platform/deferred_failures.h"

namespace kwz {

std::string ErrorMessage(ErrorCode code, const std::string& argument) {
  switch (code) {
    case ErrorCode::FileNotFound:
      return "File not found: " + argument;
    case ErrorCode::UnknownOption:
      return "Unknown option: " + argument;
    case ErrorCode::BadFile:
      return argument + ": bad file!";
    case ErrorCode::ReadError:
      return "Read error!";
    case ErrorCode::WriteError:
      return "Write error for file " + argument;
    case ErrorCode::CantOpen:
      return "Can't open file: " + argument;
    case ErrorCode::OutOfMemory:
      return "Out of memory!";
    case ErrorCode::UserBreak:
      return "User break!";
    case ErrorCode::Usage:
      break;
  }
  return {};
}

void FatalError(ErrorCode code, const std::string& argument, const Settings& settings) {
  const std::string text =
      code == ErrorCode::Usage ? UsageText(settings) : ErrorMessage(code, argument);
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
  std::exit(static_cast<int>(code));
}

void OutOfMemoryHandler() {
  // Work done ahead of its turn fails as an exception, which the waiting
  // thread meets where a serial run would have met the failure.
  if (DeferredFailures::Active()) throw std::bad_alloc();
  // Nothing may be allocated here: write the fixed text and leave.
  static const char text[] = "Out of memory!\n";
  std::fflush(stdout);
  ssize_t ignored = write(STDOUT_FILENO, text, sizeof text - 1);
  (void)ignored;
  std::_Exit(static_cast<int>(ErrorCode::OutOfMemory));
}

}  // namespace kwz
