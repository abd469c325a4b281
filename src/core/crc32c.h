// CRC-32C (Castagnoli polynomial, reflected, initial value and final xor
// 0xFFFFFFFF), the checksum of the archive's checksum records.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kwz {

// Continues a checksum over n more bytes; start with crc = 0.
// Crc32c(Crc32c(0, a, n), b, m) equals the checksum of a followed by b.
uint32_t Crc32c(uint32_t crc, const void* data, size_t n);

}  // namespace kwz
