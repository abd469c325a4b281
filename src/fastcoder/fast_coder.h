// The fast coder: one byte plane coded as ranks in context-ranked lists,
// with escapes into match-copy chains (filter kinds 0, 1) or zero runs
// (kind 2), through the prefix codes of code_table.h.
#pragma once

#include <cstdint>

#include "core/bit_stream.h"
#include "core/stream_state.h"

namespace kwz {

struct FastEncodeWorkspace;

// Appends the coded plane to bs, using state.currentFilterKind and
// state.currentModelFlag. With state.estimateOnly set it writes only the class
// boundaries and stores an estimate of the coded size in
// state.estimatedBits. The model flag needs rowLen > 4: callers never ask
// for a model-flag plane with shorter rows.
void FastEncode(BitStream& bs, StreamState& state, const uint8_t* plane, uint32_t size,
                uint32_t rowLen, FastEncodeWorkspace& workspace);
// The same with a workspace of its own.
void FastEncode(BitStream& bs, StreamState& state, const uint8_t* plane, uint32_t size,
                uint32_t rowLen);

// Reads a plane of `size` bytes; false when the stream is bad (a code that
// matches nothing, a copy or run outside the plane, a stream that ends
// early, a model-flag plane with rows of 4 bytes or less).
bool FastDecode(BitStream& bs, const StreamState& state, uint32_t rowLen, uint8_t* plane,
                uint32_t size);

}  // namespace kwz
