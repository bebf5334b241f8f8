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
// was and nothing is left behind (written into a FIFO or a device, the
// write ends where it was).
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
// - A file this user may not write (read-only, another user's) is kept as
//   it is and the save refused, as a shell redirection would refuse it.
// - A file of this user's with more than one name (hard links) is written
//   in place, so that every name shows the new data; where other users may
//   make files in its folder, a name there may be a link another user made
//   to any file of this user's, and it is replaced as a file of one name.
//   Another user's file is replaced (its other names keep the old).
// - Where no new file can be made in the folder (IsNoNewFileError) but the
//   file itself can be written, it is written in place as well (not one of
//   more names where other users may make files: that save is refused).
// - Written in place, the old data stays on every failure the program can
//   foresee: the room the new data takes beyond the old end is written and
//   flushed first (a failure there cuts the file back to its old length),
//   then the old data is overwritten. A failure of the storage itself
//   midway, a kill or a power loss can still leave it half written.
// - What is written into is opened through `name`, the system following
//   the links, and must be the very file that was looked at: a link
//   changed meanwhile refuses the save rather than lead it elsewhere.
// - A stop request is looked at between slices of the writing and right
//   before the new data is put in place (the rename, or the first byte of
//   the old data overwritten); a wait for a reader of a FIFO or device, or
//   for a target another program holds, ends at one. When one has come
//   before that point, ReplacementStopped is raised, the old file as it
//   was; from that point on the save is finished, and the caller may look
//   at the request again.
// The data is the pieces one after the other.
void WriteFileReplacing(const std::string& name, const std::vector<std::string_view>& pieces);
inline void WriteFileReplacing(const std::string& name, const std::string& data) {
  WriteFileReplacing(name, std::vector<std::string_view>{data});
}

}  // namespace platform
