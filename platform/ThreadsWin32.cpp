// Threads over Win32: stop requests are window messages of the calling
// thread; a helper thread takes none of them. The processors are those of
// the process's affinity.
#include "platform/Threads.h"

#include <windows.h>

#include <thread>

namespace platform {

HelperThreadSignals::HelperThreadSignals() = default;
HelperThreadSignals::~HelperThreadSignals() = default;

long long ThreadWaitCount() { return -1; }

// A process started on some processors alone (start /affinity, a job) has
// only those.
unsigned ProcessorsAvailable() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    unsigned count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }
  const unsigned machine = std::thread::hardware_concurrency();
  return machine == 0 ? 1 : machine;
}

}  // namespace platform
