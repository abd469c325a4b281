#include "platform/page_alloc.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

namespace kwz {

void* PageAlloc(size_t bytes) {
  // Anonymous mappings arrive zero-filled and go back to the system whole.
  void* p = mmap(nullptr, bytes ? bytes : 1, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                 -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

void* LargePageAlloc(size_t bytes) {
  void* p = PageAlloc(bytes);
#ifdef MADV_HUGEPAGE
  madvise(p, bytes ? bytes : 1, MADV_HUGEPAGE);  // advice only: failure changes nothing
#endif
  return p;
}

void DropPages(void* p, size_t bytes) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t start = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(page - 1);
  if (end > start) {
    madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);  // advice only
  }
}

void PageFree(void* p, size_t bytes) {
  if (p) munmap(p, bytes ? bytes : 1);
}

}  // namespace kwz
