// The signals beyond POSIX's whose default action ends a process, on a
// system known by POSIX alone: none.
#include "platform/detail/SignalsPosix.h"

namespace platform::detail {

SignalList SystemEndingSignals() { return {nullptr, nullptr}; }

}  // namespace platform::detail
