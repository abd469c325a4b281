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

// reason, when not empty, is one line that names the file and the cause
// ("x.bmp: ends inside the image data", "out.kwz: No space left on device");
// the front end prints it on standard error before the message.
class KwzError : public std::runtime_error {
 public:
  KwzError(ErrorCode code, std::string argument = {}, std::string reason = {})
      : std::runtime_error("kwz error " + std::to_string(static_cast<int>(code)) + ": " + argument),
        code_(code),
        argument_(std::move(argument)),
        reason_(std::move(reason)) {}

  ErrorCode code() const { return code_; }
  const std::string& argument() const { return argument_; }
  const std::string& reason() const { return reason_; }

 private:
  ErrorCode code_;
  std::string argument_;
  std::string reason_;
};

// "path: cause", the form of every reason line.
inline std::string ReasonLine(const std::string& path, const std::string& cause) {
  return path + ": " + cause;
}

// The reason line of a failed system call on path: the system's own words
// for error (errno); empty when error is 0.
std::string SystemReasonLine(const std::string& path, int error);

}  // namespace kwz
