// The one signal policy of the POSIX build (SignalsPosix.cpp); for the POSIX
// files of the seam only.
//
// SIGINT and SIGTERM end a run, in one of two ways:
// - once CatchStopRequests has been called (NoteStopSignals), each is noted
//   as a stop request (StopSignalNoted), the save included: the replacement
//   looks at the request as it writes and right before it puts the new file
//   in place, a wait for a FIFO's reader ends at it (StopSignalWakeFd), and
//   the program goes on to stop in good order;
// - where stop requests are not caught, from the start of a file
//   replacement on (GuardReplacements) each removes the live temporary file,
//   if there is one, and then ends the process as the signal itself would.
// Every other catchable signal that ends a process by default (SIGHUP,
// SIGQUIT, SIGUSR1, SIGALRM, real-time signals, ...) does the same from the
// start of a file replacement on: a run ended by a signal during its save
// leaves nothing behind.
// SIGPIPE ends nothing once either of the two has been called: a write to a
// pipe whose reader has gone fails (EPIPE) and the writer decides (a lost
// diagnostic does not end the run). A handler, not SIG_IGN, so that the
// programs this one starts get the default back.
// A signal that the starter ignores (a job started with nohup) stays ignored.
// SIGXFSZ is ignored from the first replacement on: a file-size limit makes
// the write fail (EFBIG) instead of ending the program. The programs this
// one starts (OpenDocument) get every default back and an empty mask.
#pragma once

#include <string>

namespace platform::detail {

// SIGINT and SIGTERM are noted as a stop request from now on; SIGPIPE ends
// nothing.
void NoteStopSignals();
// True once SIGINT or SIGTERM was noted.
bool StopSignalNoted();
// A descriptor that becomes readable once SIGINT or SIGTERM was noted,
// whichever thread the signal came to: a wait (poll) that includes it ends
// at a stop request. -1 before NoteStopSignals.
int StopSignalWakeFd();

// A file replacement begins: from now on every catchable signal that would
// end the process removes the live temporary file first (SIGINT and SIGTERM
// only where they are not noted), SIGPIPE ends nothing, SIGXFSZ is ignored.
void GuardReplacements();
// The temporary file that those signals remove: `name` from now on (none
// when it does not fit the handler's buffer), none after
// ClearLiveTemporary.
void SetLiveTemporary(const std::string& name);
void ClearLiveTemporary();

// The catchable signals beyond POSIX's whose default action ends a process
// on this system: SignalsLinux.cpp on Linux, SignalsGenericPosix.cpp (none)
// on any other system.
struct SignalList {
  const int* begin;
  const int* end;
};
SignalList SystemEndingSignals();

}  // namespace platform::detail
