// The coded payload of a record, as BitWriter writes it and BitReader reads
// it: 32-bit little-endian words, values packed least significant bit first,
// so bit k of the stream is bit k % 8 of byte k / 8.
//
// A range-coded section may interrupt the word stream (byte mode):
//
//   ... bits | 0x97 section bytes ... | 0x00 padding | 0x97 | bits ...
//            ^ the byte after the last byte holding stream bits
//                                       the closing 0x97 ends on a word
//                                       boundary; the word stream resumes
//                                       empty after it
#pragma once

#include <cstddef>
#include <cstdint>

namespace kwz {

// Opens and closes every range-coded section.
inline constexpr uint8_t ByteModeMarker = 0x97;

// Room the coders get beyond the pixel data size: the write limit of an
// image's stream is its data size plus this. An image whose coded form
// would not fit is stored.
inline constexpr size_t CodingSlack = 0x1F000;

}  // namespace kwz
