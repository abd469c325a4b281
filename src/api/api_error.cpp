#include "api/api_error.h"

#include <exception>
#include <new>

namespace kwz {

Error::Error(Status code, const std::string& message) : std::runtime_error(message), code_(code) {}

// Out of line, so that the library holds the one vtable and type information.
Error::~Error() = default;

void RethrowAsError(Status other, const char* what) {
  try {
    throw;
  } catch (const Error&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw Error(Status::OutOfMemory, std::string(what) + ": out of memory");
  } catch (const std::exception& e) {
    throw Error(other, std::string(what) + ": " + e.what());
  } catch (...) {
    throw Error(Status::Internal, std::string(what) + ": an unknown exception");
  }
}

}  // namespace kwz
