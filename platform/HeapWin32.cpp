#include "platform/Heap.h"

namespace platform {

// The C runtime allocates from the one process heap.
void UseOneHeapForAllThreads() {}

// Windows' heap gives large free blocks back on its own.
void ReturnFreeMemory() {}

}  // namespace platform
