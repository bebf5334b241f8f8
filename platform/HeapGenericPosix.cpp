// The heap over POSIX alone: the C library keeps it as it will; pages come
// from mmap.
#include "platform/Heap.h"

#include <sys/mman.h>

namespace platform {

void ReturnFreeMemory() {}

void* TakePages(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void FreePages(void* pages, size_t bytes) noexcept {
  if (pages) munmap(pages, bytes);
}

}  // namespace platform
