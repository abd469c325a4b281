// The value set sent before the pixel model's indexes: which pixel values
// occur. Up to 8 bits per pixel: the count and the gaps between used values.
// Above 8 bits: the count (8192 = "too many": the caller splits the image
// into byte planes) and the values themselves, byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rangecoder/range_coder.h"

namespace kwz {

inline constexpr uint32_t MaxListedValues = 8192;

// used[v] for v < 2^bits (bits 1..8). Returns n, the number of used values.
uint32_t EncodeNarrowValueSet(RangeCoder& rc, int bits, const bool* used);
// Fills values[0..n) in increasing order; false on impossible data.
bool DecodeNarrowValueSet(RangeCoder& rc, int bits, uint8_t* values, uint32_t& n);

// count <= 8192 values of `bytes` bytes each (2..4), listed in the order given.
void EncodeWideValueList(RangeCoder& rc, int bytes, const uint32_t* values, uint32_t count);
// Puts distinct values, given in increasing order, in the order whose list
// codes smallest among the orders by one byte first, then the others from
// the most significant down (the increasing order itself when it ties).
// The list's bytes are coded through adaptive contexts that remember
// recent bytes: a byte that repeats down the list is cheap, so the byte
// that takes the fewest values in runs should lead.
void OrderWideValueList(int bytes, std::vector<uint32_t>& values);
// The bits of a value list coded alone (into a scratch stream).
size_t WideValueListBits(int bytes, const std::vector<uint32_t>& values);
// The number of distinct values, or more than 8192 for a split.
void EncodeWideValueCount(RangeCoder& rc, uint32_t count);
// Returns the count (8193 = split).
uint32_t DecodeWideValueCount(RangeCoder& rc);
void DecodeWideValueList(RangeCoder& rc, int bytes, uint32_t* values, uint32_t count);

}  // namespace kwz
