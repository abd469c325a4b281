// The fast coder: one byte plane coded as ranks in context-ranked lists,
// with escapes into match-copy chains (filter kinds 0, 1) or zero runs
// (kind 2), through the prefix codes of code_table.h.
#pragma once

#include <cstdint>

#include "core/bit_reader.h"
#include "core/bit_writer.h"
#include "core/stream_state.h"
#include "fastcoder/code_counts.h"

namespace kwz {

struct FastEncodeWorkspace;

// Appends the plane, coded with coding.filterKind and coding.modelFlag, to
// out. A model-flag plane takes its activity classes from counts (the
// filter's codes); others do not read them. With coding.estimateOnly only
// the class boundaries are written and the estimated size of the rest, in
// bits, is returned; otherwise 0. The model flag needs rowLen > 4: callers
// never ask for a model-flag plane with shorter rows.
uint32_t FastEncode(BitWriter& out, const ChannelCoding& coding, const CodeCounts& counts,
                    const uint8_t* plane, uint32_t size, uint32_t rowLen,
                    FastEncodeWorkspace& workspace);
// The same with a workspace of its own.
uint32_t FastEncode(BitWriter& out, const ChannelCoding& coding, const CodeCounts& counts,
                    const uint8_t* plane, uint32_t size, uint32_t rowLen);

// Reads a plane of `size` bytes; false when the stream is bad (a code that
// matches nothing, a copy or run outside the plane, a stream that ends
// early, a model-flag plane with rows of 4 bytes or less).
bool FastDecode(BitReader& in, const ChannelCoding& coding, uint32_t rowLen, uint8_t* plane,
                uint32_t size);

}  // namespace kwz
