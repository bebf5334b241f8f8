#include "platform/Heap.h"

#include <windows.h>

namespace platform {

// Windows' heap gives large free blocks back on its own.
void ReturnFreeMemory() {}

void* TakePages(size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }

void FreePages(void* pages, size_t) noexcept {
  if (pages) VirtualFree(pages, 0, MEM_RELEASE);
}

}  // namespace platform
