// Run-ending errors. The library reports them by throwing KwzError; only the
// front end turns one into its message and exit status.
#pragma once

#include <stdexcept>
#include <string>

namespace kwz {

// The message index is also the exit status.
enum class ErrorCode : int {
  Usage = 0,          // the usage screen
  FileNotFound = 1,   // "File not found: %s"
  UnknownOption = 2,  // "Unknown option: %s"
  BadFile = 3,        // "%s: bad file!"
  ReadError = 4,      // "Read error!"
  WriteError = 5,     // "Write error for file %s"
  CantOpen = 6,       // "Can't open file: %s"
  OutOfMemory = 7,    // "Out of memory!"
  UserBreak = 8,      // "User break!"
};

class KwzError : public std::runtime_error {
 public:
  KwzError(ErrorCode code, std::string argument = {})
      : std::runtime_error("kwz error " + std::to_string(static_cast<int>(code)) + ": " + argument),
        code_(code),
        argument_(std::move(argument)) {}

  ErrorCode code() const { return code_; }
  const std::string& argument() const { return argument_; }

 private:
  ErrorCode code_;
  std::string argument_;
};

}  // namespace kwz
