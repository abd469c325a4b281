// The rank contexts of a whole model-flag plane, computed before the
// encoder's parse. A context depends only on bytes before its position, so
// the parse never changes one: computing them all up front, sixteen
// positions at a time, is cheaper than forming each where the parse needs
// it (once per literal, again for every byte a cost estimate looks at).
#pragma once

#include <cstdint>

#include "fastcoder/fast_context.h"

namespace kwz {

// Fills contexts[p] with ModelContext<kind == 1>(plane, p, rowLen, classes)
// for p = 1..size (position size is where the closing escape is coded);
// contexts[0] is left alone. Needs size >= 1 and rowLen >=
// MinModelFlagRowLen; contexts holds size + 1 bytes.
void ComputeContexts(const uint8_t* plane, uint32_t size, uint32_t rowLen, bool kind1,
                     const ClassTable& classes, uint8_t* contexts);

}  // namespace kwz
