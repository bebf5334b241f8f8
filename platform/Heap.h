// The process's heap, as threads share it, and memory straight from the
// system for large blocks that one thread fills and another frees.
#pragma once

#include <cstddef>

namespace platform {

// Gives the memory the heap holds free back to the system, so that what a
// finished task freed is not counted against the next one's peak. Where
// each thread allocates from a heap of its own (glibc), what one thread
// frees of another's serves only the other's next allocations until then.
// The program's decision: no library calls it.
void ReturnFreeMemory();

// `bytes` of memory from the system itself, not from the heap: freed
// (FreePages), it is the system's again at once, whichever thread frees it
// and whatever the heap does with its own. For blocks of kPageBlockBytes or
// more; nullptr when the system has none. Any thread.
void* TakePages(size_t bytes);
// Gives back what TakePages gave, with the same `bytes`. Any thread.
void FreePages(void* pages, size_t bytes) noexcept;
// The size worth asking TakePages for: the system's granularity of such
// blocks (64 KiB on Windows; a multiple of the page size elsewhere).
constexpr size_t kPageBlockBytes = size_t(64) << 10;

}  // namespace platform
