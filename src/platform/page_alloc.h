// Whole-page, zero-filled allocations for large model tables.
#pragma once

#include <cstddef>

namespace kwz {

// Throws std::bad_alloc when the system refuses.
void* PageAlloc(size_t bytes);
void PageFree(void* p, size_t bytes);

// The same for tables that are touched sparsely and at random: the system is
// asked to back them with large pages, so that the first touches of one
// table cost a few faults instead of one per 4 KiB. Free with PageFree with
// the same size.
void* LargePageAlloc(size_t bytes);

// Gives the whole pages inside [p, p + bytes) of a private anonymous
// allocation (a page allocation, or a large heap block) back to the system
// while the allocation stays: they read as zeros until written again. For a
// large buffer whose contents are no longer needed but which its owner keeps.
void DropPages(void* p, size_t bytes);

}  // namespace kwz
