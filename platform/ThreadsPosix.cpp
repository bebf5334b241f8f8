// Threads over POSIX: a new thread inherits its starter's signal mask, so
// the mask is set around the start. The waits of a thread are counted where
// the system tells them (ThreadsLinux.cpp, ThreadsGenericPosix.cpp).
#include "platform/Threads.h"

#include <pthread.h>
#include <signal.h>

#include <cstring>
#include <initializer_list>

namespace platform {

static_assert(sizeof(sigset_t) <= 128, "the saved mask must fit");

HelperThreadSignals::HelperThreadSignals() {
  sigset_t all;
  sigfillset(&all);
  // Faults of the thread's own making are delivered to it whatever the
  // mask; kept open so that they end the process as they would anyway.
  for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS})
    sigdelset(&all, sig);
  sigset_t old;
  blocked_ = pthread_sigmask(SIG_BLOCK, &all, &old) == 0;
  if (blocked_) std::memcpy(saved_, &old, sizeof old);
}

HelperThreadSignals::~HelperThreadSignals() {
  if (!blocked_) return;
  sigset_t old;
  std::memcpy(&old, saved_, sizeof old);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace platform
