#include "platform/heap_reuse.h"

#include <cstdlib>  // defines __GLIBC__ under the GNU C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kwz {

void KeepFreedHeapMemory() {
#if defined(__GLIBC__)
  // Blocks up to 32 MB (the largest threshold the allocator takes) come from
  // the heap; up to 256 MB of free heap stays mapped. Larger blocks are still
  // mapped and unmapped on their own, so a huge image does not pin its memory.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
  // Other C libraries have no such settings (or settings of other meaning):
  // their allocator keeps its own policy.
}

void ReturnFreedHeapMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace kwz
