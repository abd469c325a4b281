// Whole-file input for the readers of outside formats, which parse from
// memory so that every field is checked against the real file length.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kwz {

// Reads the whole file into bytes; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes);

}  // namespace kwz
