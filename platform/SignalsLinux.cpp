// The signals of Linux beyond POSIX's whose default action ends a process.
#include <signal.h>

#include <iterator>

#include "platform/detail/SignalsPosix.h"

namespace platform::detail {

namespace {
constexpr int kLinuxEndingSignals[] = {SIGIO, SIGPWR, SIGSTKFLT};
}  // namespace

SignalList SystemEndingSignals() { return {std::begin(kLinuxEndingSignals), std::end(kLinuxEndingSignals)}; }

}  // namespace platform::detail
