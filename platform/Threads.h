// Threads that help the calling thread: what they must not take from it.
#pragma once

namespace platform {

// While one lives, the threads that this thread starts take none of the
// asynchronous signals (a stop request, the end of a save), which stay with
// the threads that handle them; faults a thread causes itself still reach
// it. Nothing on Windows, whose stop requests are window messages.
class HelperThreadSignals {
 public:
  HelperThreadSignals();
  ~HelperThreadSignals();
  HelperThreadSignals(const HelperThreadSignals&) = delete;
  HelperThreadSignals& operator=(const HelperThreadSignals&) = delete;

 private:
  alignas(8) unsigned char saved_[128];  // the thread's own mask, restored on destruction
  bool blocked_ = false;
};

// How many times the calling thread has waited on the system so far (blocked
// in a call until something outside the process answered: storage, a network,
// a lock); -1 where the system does not tell.
long long ThreadWaitCount();

// The processors this process may run on (its affinity, where the system
// confines it to some), at least 1.
unsigned ProcessorsAvailable();

}  // namespace platform
