// The fast encoder's first pass: the whole plane parsed into tokens (ranks,
// escapes, copy chains or zero runs) while the statistics that fit the code
// tables and thresholds are gathered.
#pragma once

#include <cstdint>

#include "fastcoder/fast_context.h"
#include "fastcoder/fast_statistics.h"
#include "fastcoder/fast_tokens.h"

namespace kwz {

struct ParseOutput {
  FastStatistics stats;
  TokenBuffer tokens;
  uint32_t farCopies = 0;
};

// Parses positions 1..size-1 of plane and the closing escape at size.
// Needs size >= 1, kind 0..2, flag 0..1, and rowLen >= MinModelFlagRowLen
// when flag is set; classes are the activity classes of a flag-1 plane.
void ParsePlane(const uint8_t* plane, uint32_t size, uint32_t rowLen, int kind, int flag,
                const ClassTable& classes, ParseOutput& out);

}  // namespace kwz
