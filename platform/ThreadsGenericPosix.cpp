// The waits of a thread over POSIX alone, which counts them per process
// only: not told; the processors, those of the machine.
#include <thread>

#include "platform/Threads.h"

namespace platform {

long long ThreadWaitCount() { return -1; }

unsigned ProcessorsAvailable() {
  const unsigned machine = std::thread::hardware_concurrency();
  return machine == 0 ? 1 : machine;
}

}  // namespace platform
