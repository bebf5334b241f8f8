// The replacement of a file so that nothing is lost or left behind. The
// sequence is portable (FileReplacing.cpp), over the system's primitives
// (detail/FileReplacingSystem.h).
#pragma once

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

// Raised by WriteFileReplacing when a stop was requested (StopRequestedNow,
// Desktop.h) before the new data was put in place: the old file is as it
// was and nothing is left behind.
class ReplacementStopped : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes `data` to `name` so that nothing is lost: a new file in the same
// folder is written and flushed, then renamed over `name`. On any failure the
// old `name` is left as it was, no temporary file is left behind, and
// FileError is raised. The sequence is portable (FileReplacing.cpp), over
// the system's primitives (detail/FileReplacingSystem.h). Its rules, which
// follow those the kernel applies for this user whatever the machine's
// settings:
// - A `name` that is a symbolic link (a chain of them) stands for its
//   target: the target is replaced, in the target's own folder, and the
//   link stays. A link in a shared folder (sticky and writable by all)
//   whose owner is neither this user nor the folder's owner is never
//   followed: the save is refused.
// - An existing file (or FIFO) in a shared folder owned by neither this
//   user nor the folder's owner is never written into nor replaced.
// - Only a regular file is ever replaced. A character device is written
//   into, as a shell redirection would; a FIFO is written into when a
//   reader has it open and refused otherwise (never waited for); a block
//   device, socket or folder, or a name that cannot be looked at, is
//   refused. (The Windows build takes what opens no disk file, and under
//   Wine any link in a folder that everyone may write, for refused.)
// - A file of this user's with more than one name (hard links) is written
//   in place, so that every name shows the new data: it is truncated and
//   written. Where it may not be written, or it is another user's, it is
//   replaced (its other names keep the old).
// - Where no new file can be made in the folder (IsNoNewFileError) but the
//   file itself can be written, it is written in place as well.
//   Written in place, the old data is lost when the write fails midway.
// - What is written into is opened through `name`, the system following
//   the links, and must be the very file that was looked at: a link
//   changed meanwhile refuses the save rather than lead it elsewhere.
// - Right before the new data is put in place (the rename, or the
//   truncation in place) a stop request is looked at, the one place where
//   a save looks: when one has come, ReplacementStopped is raised instead.
// The data is the pieces one after the other.
void WriteFileReplacing(const std::string& name, const std::vector<std::string_view>& pieces);
inline void WriteFileReplacing(const std::string& name, const std::string& data) {
  WriteFileReplacing(name, std::vector<std::string_view>{data});
}

}  // namespace platform
