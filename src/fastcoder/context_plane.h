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

// The share of the rows above in LaterRowSumWithoutPrevious(plane + p,
// rowLen), that is the sum without the current row's bytes at p - 2, p - 3
// and p - 4, for p = first .. first + count - 1 (later rows only: first >
// 2 * rowLen + 1). It reads bytes up to first + count + 3 - rowLen, so a
// decoder that has the bytes before first can take count <= rowLen - 4.
void AboveRowSums(const uint8_t* plane, uint32_t first, uint32_t count, uint32_t rowLen,
                  uint16_t* sums);

}  // namespace kwz
