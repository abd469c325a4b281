// Reading and writing an open file by position through its descriptor,
// without a stream buffer in between (another run may change the file
// between two reads).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kwz {

// The file's size now, or nothing when it cannot be told.
std::optional<uint64_t> FileSize(int fd);

// Reads up to n bytes at offset `at` into dst; returns how many were read
// (fewer only at the end of the file or on an error).
size_t ReadAt(int fd, uint64_t at, uint8_t* dst, size_t n);

// Writes the pieces in order at the end of a file opened for appending, in
// one gathered write where the system takes it whole; a short write goes on
// where it stopped. False when a write fails: part of the pieces may then be
// in the file.
bool AppendGathered(int fd, std::span<const std::span<const uint8_t>> pieces);

}  // namespace kwz
