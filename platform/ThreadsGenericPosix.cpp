// The waits of a thread over POSIX alone, which counts them per process
// only: not told.
#include "platform/Threads.h"

namespace platform {

long long ThreadWaitCount() { return -1; }

}  // namespace platform
