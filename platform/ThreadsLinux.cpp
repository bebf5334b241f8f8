// The waits of a thread on Linux: its own voluntary switches (RUSAGE_THREAD);
// the processors of the process's affinity (sched_getaffinity).
#include <sched.h>
#include <sys/resource.h>

#include <thread>

#include "platform/Threads.h"

namespace platform {

long long ThreadWaitCount() {
  struct rusage usage;
  if (getrusage(RUSAGE_THREAD, &usage) != 0) return -1;
  return usage.ru_nvcsw;  // the voluntary switches: the thread blocked
}

// A process confined to some processors (taskset, a container's cpuset) has
// only those, however many the machine has.
unsigned ProcessorsAvailable() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return unsigned(count);
  }
  const unsigned machine = std::thread::hardware_concurrency();
  return machine == 0 ? 1 : machine;
}

}  // namespace platform
