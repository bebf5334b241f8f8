#include "platform/Heap.h"

#include <sys/mman.h>

#include <cstdlib>  // defines __GLIBC__ with the C library's first header
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

void ReturnFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void* TakePages(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void FreePages(void* pages, size_t bytes) noexcept {
  if (pages) munmap(pages, bytes);
}

}  // namespace platform
