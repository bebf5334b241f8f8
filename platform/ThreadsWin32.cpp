// Threads over Win32: stop requests are window messages of the calling
// thread; a helper thread takes none of them.
#include "platform/Threads.h"

namespace platform {

HelperThreadSignals::HelperThreadSignals() = default;
HelperThreadSignals::~HelperThreadSignals() = default;

long long ThreadWaitCount() { return -1; }

}  // namespace platform
