// The system's primitives of a file replacement, which only the portable
// sequence (FileReplacing.cpp) and the tests call: one implementation over
// POSIX (FileReplacingPosix.cpp, with FileReplacingLinux.cpp or
// FileReplacingGenericPosix.cpp) and one over Win32 (FileReplacingWin32.cpp;
// FileReplacingTargetWin32.cpp: what the name on disk is, and writing in
// place).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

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
// the save). Where the system has them it also takes the old file's group
// and access rules (POSIX: its access ACL); where it cannot, the new file is
// given no rights for its group: it is never open to more users than the
// old one, not even for a moment.
int CreateReplacement(const std::string& target, const std::string& tempName, ReplacementFile& file);
// Writes all of data[0..size) at the file's position. A write that has to
// wait for a reader (a FIFO or device whose reader takes nothing for now)
// ends at a stop request with kStoppedError; a write to a disk file is
// never cut short by one.
int WriteReplacement(ReplacementFile& file, const char* data, size_t size);
// Asks the system to start writing bytes [offset, offset + size) of a
// regular file to its storage now, without waiting for it, so that the
// flush that follows waits for little more than the last of them. Advice
// only: where the system has no such call, or it fails, nothing changes
// (the flush reports what fails).
void StartWriteBack(ReplacementFile& file, uint64_t offset, uint64_t size) noexcept;
// Makes the written data durable.
int FlushReplacement(ReplacementFile& file);
// Names the file `tempName` when it has no name yet, then renames it over
// `target` and closes it: the very file written, never another that took
// its name meanwhile. On failure the file can still be discarded. Where the
// system waits for a target that another program holds for a moment, that
// wait ends at a stop request (kStoppedError).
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
  // This user may write it (the rights the system weighs for this
  // process; the superuser may write a read-only file, as a shell's `>`).
  bool writable = true;
  // Users other than this one may make files in its folder: the folder is
  // writable by its group or by all, or belongs to another user (where the
  // system cannot tell, a folder that everyone may write). A name there may
  // be a link another user made to a file of this user's.
  bool othersMayCreate = false;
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
// without a reader is not waited for. Then written with WriteReplacement
// (a regular file at the positions SeekInPlace sets, its length set with
// TruncateInPlace), flushed with FlushReplacement (regular files only) and
// closed (CloseInPlace, also on every way out). Never given to
// CommitReplacement or DiscardReplacement.
int OpenInPlace(const std::string& path, const FileFacts& expected, ReplacementFile& file);
// The error of a file opened in place that is not the one looked at, and
// that of a FIFO that no program reads.
extern const int kChangedMeanwhileError;
extern const int kNoReaderError;
// The length of a regular file opened in place, in bytes.
int SizeInPlace(ReplacementFile& file, uint64_t& size);
// The position of the next write, from the start of the file.
int SeekInPlace(ReplacementFile& file, uint64_t offset);
// Cuts (or extends) the file to `size` bytes; the position stays.
int TruncateInPlace(ReplacementFile& file, uint64_t size);
int CloseInPlace(ReplacementFile& file) noexcept;
// The error of a wait that a stop request ended, and that of a file this
// user may not write.
extern const int kStoppedError;
extern const int kNotWritableError;
// The identifier of this process.
unsigned long CurrentProcessId();

}  // namespace platform
