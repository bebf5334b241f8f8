// The signal policy of the POSIX build, as detail/SignalsPosix.h states it:
// one handler for SIGINT and SIGTERM, whose mode says whether a signal is
// noted as a stop request or removes the live temporary file and ends the
// process.
#include "platform/detail/SignalsPosix.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace platform::detail {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM};

// 0: a stop signal is noted; 1: it cleans up and ends the process.
volatile sig_atomic_t endOnStop = 0;
volatile sig_atomic_t stopSignal = 0;

// The name the replacement file has in its folder while it has one.
char liveName[PATH_MAX];
volatile sig_atomic_t liveNamed = 0;

extern "C" void OnStopSignal(int sig) {
  if (!endOnStop) {
    stopSignal = sig;
    return;
  }
  if (liveNamed) unlink(liveName);
  // The default action again, and the signal once more (SA_NODEFER: not
  // blocked here): the process ends by the signal.
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  raise(sig);
}

// Once: the handler for every stop signal the starter does not ignore.
void InstallStopHandler() {
  static const bool installed = [] {
    for (const int sig : kStopSignals) {
      struct sigaction old;
      if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
      struct sigaction action;
      std::memset(&action, 0, sizeof action);
      action.sa_handler = OnStopSignal;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESTART | SA_NODEFER;
      sigaction(sig, &action, nullptr);
    }
    return true;
  }();
  (void)installed;
}

}  // namespace

void NoteStopSignals() {
  endOnStop = 0;
  InstallStopHandler();
}

bool StopSignalNoted() { return stopSignal != 0; }

void EndOnStopSignals() {
  static const bool sizeLimitIgnored = [] {
    signal(SIGXFSZ, SIG_IGN);
    return true;
  }();
  (void)sizeLimitIgnored;
  endOnStop = 1;
  InstallStopHandler();
}

void SetLiveTemporary(const std::string& name) {
  liveNamed = 0;
  if (name.size() >= sizeof liveName) return;
  std::memcpy(liveName, name.c_str(), name.size() + 1);
  liveNamed = 1;
}

void ClearLiveTemporary() { liveNamed = 0; }

}  // namespace platform::detail
