// Whole-page, zero-filled allocations for large model tables (backed by huge
// pages where the system allows, from 2 MB up).
#pragma once

#include <cstddef>

namespace kwz {

// Throws std::bad_alloc when the system refuses.
void* PageAlloc(size_t bytes);
void PageFree(void* p, size_t bytes);

}  // namespace kwz
