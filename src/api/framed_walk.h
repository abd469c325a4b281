// The record walk as the library's functions take it: bytes that cannot be
// framed as records end the call with an Error.
#pragma once

#include "api/api_error.h"
#include "container/record_walk.h"

namespace kwz {

// The walk's next step, never WalkStep::Bad: where the bytes are not a kwz
// record, throws Error(BadData) saying where.
WalkStep ReadFramed(RecordWalk& walk);

}  // namespace kwz
