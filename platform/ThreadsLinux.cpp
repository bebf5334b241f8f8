// The waits of a thread on Linux: its own voluntary switches (RUSAGE_THREAD).
#include <sys/resource.h>

#include "platform/Threads.h"

namespace platform {

long long ThreadWaitCount() {
  struct rusage usage;
  if (getrusage(RUSAGE_THREAD, &usage) != 0) return -1;
  return usage.ru_nvcsw;  // the voluntary switches: the thread blocked
}

}  // namespace platform
