// Turning what the layers below throw into the library's kwz::Error, so that
// a caller meets one exception type with a status and a sentence.
#pragma once

#include <utility>

#include "kwz/kwz.hpp"

namespace kwz {

// Inside a catch block: rethrows the exception in hand as an Error. A failed
// allocation becomes Error(OutOfMemory), an Error passes unchanged, anything
// else becomes Error(other) with `what` and the thrown message.
[[noreturn]] void RethrowAsError(Status other, const char* what);

// Runs work and returns its result, with what it throws made an Error.
template <typename Work>
auto Guarded(Status other, const char* what, Work&& work) -> decltype(work()) {
  try {
    return std::forward<Work>(work)();
  } catch (...) {
    RethrowAsError(other, what);
  }
}

}  // namespace kwz
