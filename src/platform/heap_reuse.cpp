#include "platform/heap_reuse.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>  // defines __GLIBC__ under the GNU C library

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace kwz {

namespace {

#if defined(__GLIBC__)
// Room the heap is grown by at once, and asked to back with large pages.
constexpr size_t LargePageHeap = size_t{64} << 20;
constexpr uintptr_t LargePage = uintptr_t{2} << 20;

// The room, or less under a limit on the address space or the data segment:
// at most a quarter of the limit, so that a process run under a tight limit
// keeps what it needs for its images; 0 when that leaves less than 4 MB.
size_t HeapRoom() {
  size_t room = LargePageHeap;
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit limit{};
    if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      room = std::min<size_t>(room, static_cast<size_t>(limit.rlim_cur / 4) & ~(LargePage - 1));
    }
  }
  return room >= 2 * LargePage ? room : 0;
}

// Grows the main heap once by HeapRoom() (address space only: nothing is
// touched) and asks the kernel to back it with 2 MB pages where it can. The
// coders' image-sized buffers then take one fault per 2 MB instead of one per
// 4 KB, and far fewer address translations; a run whose buffers outgrow the
// room goes on with small pages. Where the system keeps large pages off, the
// advice changes nothing.
void GrowHeapOnLargePages() {
  const size_t room = HeapRoom();
  if (room == 0) return;
  mallopt(M_TOP_PAD, static_cast<int>(room));
  // A block larger than any free room makes the heap grow by the block and
  // the pad; freed, it leaves the whole room at the heap's top.
  void* block = std::malloc(256 << 10);
  if (block == nullptr) return;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(block) + LargePage - 1) & ~(LargePage - 1);
  const uintptr_t to = reinterpret_cast<uintptr_t>(sbrk(0)) & ~(LargePage - 1);
  std::free(block);
  // Back to the usual pad: later growth need not be this generous.
  mallopt(M_TOP_PAD, 128 << 10);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}
#endif

}  // namespace

void KeepFreedHeapMemory() {
#if defined(__GLIBC__)
  // Blocks up to 32 MB (the largest threshold the allocator takes) come from
  // the heap; up to 256 MB of free heap stays mapped. Larger blocks are still
  // mapped and unmapped on their own, so a huge image does not pin its memory.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  GrowHeapOnLargePages();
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
