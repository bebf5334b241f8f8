// The heap over POSIX alone: the C library keeps it as it will, the large
// blocks too (POSIX alone has no anonymous mapping).
#include "platform/Heap.h"

#include <cstdlib>

namespace platform {

void ReturnFreeMemory() {}

void* TakePages(size_t bytes) { return std::malloc(bytes); }

void FreePages(void* pages, size_t) noexcept { std::free(pages); }

}  // namespace platform
