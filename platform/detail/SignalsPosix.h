// The one signal policy of the POSIX build (SignalsPosix.cpp); for the POSIX
// files of the seam only.
//
// SIGINT and SIGTERM end a run, in one of two ways:
// - once CatchStopRequests has been called (NoteStopSignals), each is noted
//   as a stop request (StopSignalNoted) and the program goes on to stop in
//   good order;
// - from the start of a file replacement on (EndOnStopSignals), each removes
//   the live temporary file, if there is one, and then ends the process as
//   the signal itself would, so that a run killed during its save leaves
//   nothing behind.
// A signal that the starter ignores (a job started with nohup) stays ignored.
// SIGXFSZ is ignored from the first replacement on: a file-size limit makes
// the write fail (EFBIG) instead of ending the program.
#pragma once

#include <string>

namespace platform::detail {

// SIGINT and SIGTERM are noted as a stop request from now on.
void NoteStopSignals();
// True once SIGINT or SIGTERM was noted.
bool StopSignalNoted();

// SIGINT and SIGTERM remove the live temporary file and end the process from
// now on; SIGXFSZ is ignored.
void EndOnStopSignals();
// The temporary file that SIGINT and SIGTERM remove: `name` from now on
// (none when it does not fit the handler's buffer), none after
// ClearLiveTemporary.
void SetLiveTemporary(const std::string& name);
void ClearLiveTemporary();

}  // namespace platform::detail
