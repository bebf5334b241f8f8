// The replacement of a file so that nothing is lost or left behind. The
// sequence is portable (FileReplacing.cpp), over primitives with one
// implementation over POSIX (FileReplacingPosix.cpp) and one over Win32
// (FileReplacingWin32.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Raised by WriteFileReplacing with a message naming the file and the cause.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes `data` to `name` so that nothing is lost: a new file in the same
// folder is written and flushed, then renamed over `name`. On any failure the
// old `name` is left as it was, no temporary file is left behind, and
// FileError is raised. The sequence is portable (FileReplacing.cpp), over
// the primitives below.
// The data is the pieces one after the other.
void WriteFileReplacing(const std::string& name, const std::vector<std::string_view>& pieces);
inline void WriteFileReplacing(const std::string& name, const std::string& data) {
  WriteFileReplacing(name, std::vector<std::string_view>{data});
}

// Primitives of the replacement. Each returns 0 or the system's error code
// (errno, GetLastError()).

// The new file, written in the folder of the file it is to replace.
struct ReplacementFile {
  intptr_t handle = -1;  // the open file; -1 when closed
  std::string tempName;  // its name in the folder; empty while it has none
};

// Creates the new file for replacing `target`. Where the system offers it
// the file has no name until it is committed (POSIX O_TMPFILE) or it goes
// away with the process however the process ends (Windows); otherwise it is
// named `tempName` at once, and on POSIX SIGINT and SIGTERM remove it before
// they end the process (from the first replacement on, those signals end the
// process rather than ask it to stop; see detail/SignalsPosix.h). The new
// file takes the permission bits of `target` when that exists.
int CreateReplacement(const std::string& target, const std::string& tempName, ReplacementFile& file);
int WriteReplacement(ReplacementFile& file, const char* data, size_t size);
// Makes the written data durable.
int FlushReplacement(ReplacementFile& file);
// Names the file `tempName` when it has no name yet, then renames it over
// `target` and closes it. On failure the file can still be discarded.
int CommitReplacement(ReplacementFile& file, const std::string& tempName, const std::string& target);
// Closes the file and removes it: nothing of it remains. Does nothing after a
// successful commit.
void DiscardReplacement(ReplacementFile& file) noexcept;
// True when `error` says that a name is taken (another temporary name helps).
bool IsNameTakenError(int error);
// The identifier of this process.
unsigned long CurrentProcessId();

}  // namespace platform
