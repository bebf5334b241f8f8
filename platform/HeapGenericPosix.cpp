// The heap over POSIX alone: the C library keeps it as it will.
#include "platform/Heap.h"

namespace platform {

void ReturnFreeMemory() {}

}  // namespace platform
