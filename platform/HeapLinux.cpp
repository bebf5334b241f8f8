#include "platform/Heap.h"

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

}  // namespace platform
