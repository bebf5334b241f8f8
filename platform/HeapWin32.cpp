#include "platform/Heap.h"

namespace platform {

// Windows' heap gives large free blocks back on its own.
void ReturnFreeMemory() {}

}  // namespace platform
