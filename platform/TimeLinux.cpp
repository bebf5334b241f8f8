// The monotonic clock on Linux: the coarse one, read without a system call.
#include <time.h>

#include "platform/Time.h"

namespace platform {

uint64_t MonotonicMilliseconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

}  // namespace platform
