/*
 * Turns the walk's Bad step into an Error(BadData) giving the byte position, and passes every
 * other step through.
 */
#include "api/framed_walk.h"

#include <string>

namespace kwz {

WalkStep ReadFramed(RecordWalk& walk) {
  const WalkStep step = walk.Read();
  if (step == WalkStep::Bad) {
    throw Error(Status::BadData,
                "the bytes at " + std::to_string(walk.position()) + " are not a kwz record");
  }
  return step;
}

}  // namespace kwz
