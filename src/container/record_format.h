// Fields of the record format shared by the writer and the reader of
// archives: the container's flags in the layout byte of an image header and
// the checksum record that follows every image record.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kwz {

// Container flags in the layout byte of a record header.
inline constexpr uint8_t HasAttachedBlock = 0x80;
inline constexpr uint8_t Coded = 0x20;
inline constexpr uint8_t FilterPath = 0x10;
inline constexpr uint8_t PerChannel = 0x08;
inline constexpr uint8_t SlowCoded = 0x04;
inline constexpr uint8_t Transposed = 0x02;

// The tag of a checksum record ("CRCC" in file order) and its whole size.
inline constexpr uint32_t ChecksumTag = 0x43435243;
inline constexpr size_t ChecksumRecordSize = 16;

}  // namespace kwz
