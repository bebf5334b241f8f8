// The replacement of a file so that nothing is lost or left behind. The
// sequence is portable (FileReplacing.cpp), over primitives with one
// implementation over POSIX (FileReplacingPosix.cpp) and one over Win32
// (FileReplacingWin32.cpp; FileReplacingTargetWin32.cpp: what the name on
// disk is, and writing in place).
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
// the primitives below. Its rules, which follow those the kernel applies
// for this user whatever the machine's settings:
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
// process unless stop requests are caught, and every other signal that
// ends the process removes it as well; see detail/SignalsPosix.h). The new
// file takes the permission bits of `target` when that exists: it is
// created with no more than those, then given them exactly where the file
// system lets it (a file system that refuses to change modes does not fail
// the save).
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
// True when `error`, from CreateReplacement, says that no new file may be
// made in the folder (no right to, a read-only folder): not a lack of room.
bool IsNoNewFileError(int error);

// What a name on disk is, its final link not followed.
enum class FileKind { kNone, kRegular, kLink, kFolder, kCharDevice, kFifo, kOther };
struct FileFacts {
  FileKind kind = FileKind::kNone;  // kNone: no such name
  unsigned long links = 1;          // its number of names, where known
  bool ownedByUser = true;          // its owner is the user this process runs as
  // Its folder is shared, sticky and writable by all (as /tmp; where the
  // system has no sticky folders, one that everyone may write), and the
  // name is owned by neither this user nor the folder's owner.
  bool othersInSharedFolder = false;
  // Which file it is (device and file number), where the system tells.
  bool identified = false;
  uint64_t device = 0, file = 0;
};
int InspectFile(const std::string& path, FileFacts& facts);
// Whether a name on disk is a symbolic link and, when it is, where it
// leads: `text`, taken from the link's own folder when `relative` says so
// (the sequence joins them), as it stands otherwise.
struct LinkFacts {
  bool isLink = false;
  std::string text;
  bool relative = false;
  // As FileFacts says of the link itself; also where the system cannot
  // tell who made the link, in a folder that everyone may write.
  bool othersInSharedFolder = false;
};
// What `path` is, its link not followed. A name that does not exist is no
// link.
int ReadSymbolicLink(const std::string& path, LinkFacts& link);
// The error of a chain of links too long to follow.
extern const int kTooManyLinksError;

// Writing in place: `path`, an existing file, opened (its links followed
// by the system) for writing without being changed, and only when it is
// still the file `expected` (of kind kRegular, kCharDevice or kFifo, the
// kind and identity InspectFile gave at the end of its links); a FIFO
// without a reader is not waited for. Then emptied (TruncateInPlace,
// regular files only), written with WriteReplacement, flushed with
// FlushReplacement (regular files only) and closed (CloseInPlace, also on
// every way out). Never given to CommitReplacement or DiscardReplacement.
int OpenInPlace(const std::string& path, const FileFacts& expected, ReplacementFile& file);
// The error of a file opened in place that is not the one looked at, and
// that of a FIFO that no program reads.
extern const int kChangedMeanwhileError;
extern const int kNoReaderError;
int TruncateInPlace(ReplacementFile& file);
int CloseInPlace(ReplacementFile& file) noexcept;
// The identifier of this process.
unsigned long CurrentProcessId();

}  // namespace platform
