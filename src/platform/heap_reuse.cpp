#include "platform/heap_reuse.h"

#include <malloc.h>

namespace kwz {

void KeepFreedHeapMemory() {
  // Blocks up to 32 MB (the largest threshold the allocator takes) come from
  // the heap; up to 256 MB of free heap stays mapped. Larger blocks are still
  // mapped and unmapped on their own, so a huge image does not pin its memory.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

}  // namespace kwz
