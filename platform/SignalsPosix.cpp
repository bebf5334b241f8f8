// The signal policy of the POSIX build, as detail/SignalsPosix.h states it:
// one handler, which notes a stop signal as a stop request, lets SIGPIPE
// pass, or removes the live temporary file and ends the process by the
// signal.
#include "platform/detail/SignalsPosix.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace platform::detail {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM};
// Catchable POSIX signals whose default action ends the process (SIGXFSZ
// apart, which is ignored); the real-time ones, and the system's own
// (SystemEndingSignals), are added where they are installed.
constexpr int kEndingSignals[] = {SIGHUP,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,
                                  SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2,   SIGALRM, SIGXCPU,
                                  SIGVTALRM, SIGPROF, SIGSYS};

// The handler may run on any thread of the process: what it reads and sets
// is atomic, and lock-free, as a handler must not take a lock.
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler's flags must be lock-free");

// 1: a stop signal is noted; 0: it cleans up and ends the process.
std::atomic<int> noteStops{0};
std::atomic<int> stopSignal{0};
// The pipe a noted stop writes into, so that a wait on its reading end
// ends (-1 while there is none).
std::atomic<int> wakeRead{-1}, wakeWrite{-1};

// The name the replacement file has in its folder while it has one.
char liveName[PATH_MAX];
std::atomic<int> liveNamed{0};

bool IsStopSignal(int sig) { return sig == SIGINT || sig == SIGTERM; }

extern "C" void OnSignal(int sig) {
  // A write to a closed pipe fails on its own; nothing more is done.
  if (sig == SIGPIPE) return;
  if (IsStopSignal(sig) && noteStops) {
    stopSignal = sig;
    // Full already when an earlier stop wrote into it: that is enough.
    const int saved = errno;
    const int wake = wakeWrite;
    if (wake >= 0) (void)!write(wake, "s", 1);
    errno = saved;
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

// The handler for `sig`, unless the starter ignores it.
void Install(int sig) {
  struct sigaction old;
  if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_NODEFER;
  sigaction(sig, &action, nullptr);
}

// Once: the handler for the stop signals and SIGPIPE.
void InstallStopHandler() {
  static const bool installed = [] {
    for (const int sig : kStopSignals) Install(sig);
    Install(SIGPIPE);
    return true;
  }();
  (void)installed;
}

}  // namespace

void NoteStopSignals() {
  static const bool piped = [] {
    int fds[2];
    if (pipe(fds) != 0) return false;  // waits then end at their own pace
    for (const int fd : fds) {
      fcntl(fd, F_SETFD, FD_CLOEXEC);
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    wakeRead = fds[0];
    wakeWrite = fds[1];
    return true;
  }();
  (void)piped;
  noteStops = 1;
  InstallStopHandler();
}

bool StopSignalNoted() { return stopSignal != 0; }

int StopSignalWakeFd() { return wakeRead; }

void GuardReplacements() {
  InstallStopHandler();
  static const bool guarded = [] {
    signal(SIGXFSZ, SIG_IGN);
    for (const int sig : kEndingSignals) Install(sig);
    const SignalList own = SystemEndingSignals();
    for (const int* sig = own.begin; sig != own.end; ++sig) Install(*sig);
#ifdef SIGRTMIN  // real-time signals, which some systems lack
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) Install(sig);
#endif
    return true;
  }();
  (void)guarded;
}

void SetLiveTemporary(const std::string& name) {
  liveNamed = 0;
  if (name.size() >= sizeof liveName) return;
  std::memcpy(liveName, name.c_str(), name.size() + 1);
  liveNamed = 1;
}

void ClearLiveTemporary() { liveNamed = 0; }

}  // namespace platform::detail
