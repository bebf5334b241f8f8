// The process's heap, as threads share it.
#pragma once

namespace platform {

// Gives the memory the heap holds free back to the system, so that what a
// finished task freed is not counted against the next one's peak. Where
// each thread allocates from a heap of its own (glibc), what one thread
// frees of another's serves only the other's next allocations until then.
void ReturnFreeMemory();

}  // namespace platform
