// Whole-file input for the readers of outside formats, which parse from
// memory so that every field is checked against the real file length.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kwz {

// Reads the whole regular file into bytes. Empty on success, else the reason:
// the system's own words for a file that cannot be opened or read.
std::string ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes);

}  // namespace kwz
