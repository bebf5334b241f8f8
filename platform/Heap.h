// The process's heap, as threads share it.
#pragma once

namespace platform {

// Makes every thread of the process allocate from one heap, so that memory
// one thread frees serves the next allocations of any other. (glibc keeps
// heaps per thread, and what a helper thread allocated stays with its heap
// when another thread frees it.) Call at start-up, before threads start.
// Nothing where the process's heap is one already (Windows).
void UseOneHeapForAllThreads();

// Gives the memory the heap holds free back to the system, so that what a
// finished task freed is not counted against the next one's peak.
void ReturnFreeMemory();

}  // namespace platform
