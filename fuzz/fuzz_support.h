// A scratch file per fuzzing process: the readers take paths, not buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kwz::fuzz {

// Path of this process's scratch file (removed at exit).
const std::string& ScratchPath(const char* extension);

// Writes the bytes to the scratch file and returns its path.
const std::string& WriteScratch(const uint8_t* data, size_t size, const char* extension);

}  // namespace kwz::fuzz
