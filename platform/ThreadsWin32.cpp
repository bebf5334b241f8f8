// Threads over Win32: stop requests are window messages of the calling
// thread; a helper thread takes none of them.
#include <thread>

#include "platform/Threads.h"

namespace platform {

HelperThreadSignals::HelperThreadSignals() = default;
HelperThreadSignals::~HelperThreadSignals() = default;

long long ThreadWaitCount() { return -1; }

unsigned ProcessorsAvailable() {
  const unsigned machine = std::thread::hardware_concurrency();
  return machine == 0 ? 1 : machine;
}

}  // namespace platform
