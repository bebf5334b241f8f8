// Folders and paths: reading a folder entry by entry, opening the folders
// below it relative to it, and the paths of the program and the current
// directory. The part every system shares is portable (Folder.cpp); the rest
// has one implementation over POSIX (FolderPosix.cpp) and one over Win32
// (FolderWin32.cpp).
//
// Texts are byte strings in the system's ANSI code page on Windows and in the
// current locale's character set on POSIX.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Text.h"
#include "platform/Time.h"

namespace platform {


// Attribute bits of an entry, with the values the system uses.
enum : uint32_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
  kAttrReparsePoint = 0x400,
};

// One entry of a folder, as the system reports it.
//
// `name` is the text the program sees: on Windows the system's wide name in
// the ANSI code page, each character the code page lacks written as '?'
// (never a look-alike, so never a separator); on POSIX the name's bytes.
// A folder is always opened by the system's own spelling of its name, which
// the entry keeps for the seam alone, whatever its text.
//
// On POSIX a symbolic link carries kAttrReparsePoint, and kAttrDirectory when
// it leads to a folder; no hidden bit is made up; a folder's size and times
// are zero when its kind came from the listing itself; the creation time is
// zero where the file system records none.
//
// Everything but the two texts is plain values (EntryFacts), which a walk
// copies on its own, as it keeps the texts of many entries together.
struct EntryFacts {
  uint32_t attributes = 0;
  uint64_t size = 0;
  FileTime creationTime, lastAccessTime, lastWriteTime;  // UTC
  // A folder on which another volume is mounted: the system may show it as
  // a reparse point, yet it leads into that volume, never elsewhere.
  bool mountedVolume = false;

  bool IsDirectory() const { return (attributes & kAttrDirectory) != 0; }
  // A link (symbolic link, junction) to somewhere else; a mounted volume
  // is none.
  bool IsLink() const { return (attributes & kAttrReparsePoint) != 0 && !mountedVolume; }
};

struct FolderEntry : EntryFacts {
  std::string name;
  std::string systemName;  // the seam's own record of the entry, read by OpenChild only
};

// What opening a folder or reading its next entry gave.
struct FolderStatus {
  enum Kind {
    kOk,
    kEnd,          // no more entries
    kGone,         // no such folder (any more), or no longer a folder: it vanished or became a link
    kNoHandles,    // the process may open no more files
    kNoMemory,     // the system lacked memory for the call: the process's own shortage, not the tree's
    kFailed,       // the folder exists but cannot be opened or read on
    kEntryFailed,  // from Next(): this entry (its name in the entry) cannot be read; the folder reads on
  };
  Kind kind = kOk;
  int error = 0;  // the system's error code (SystemErrorText), for every kind but kOk and kEnd
  bool Ok() const { return kind == kOk; }
};

// Tells two openings of the same folder apart from openings of two folders;
// all zero where the system does not tell.
struct FolderIdentity {
  uint64_t volume = 0, node = 0;
  bool operator==(const FolderIdentity& o) const { return volume == o.volume && node == o.node; }
  bool operator!=(const FolderIdentity& o) const { return !(*this == o); }
};

// An open folder being read, entry by entry, in the file system's own order;
// "." and ".." are not entries. Closed on destruction; Close() may be called
// any number of times.
//
// Threads: a Folder belongs to one thread at a time, save one use: once its
// Identity() has been asked, several threads may call OpenChild with it as
// the parent at once, while no thread reads, closes or moves it. (On Windows
// the state caches the folder's identity when it is first asked, and
// OpenChild reads that cache; POSIX keeps nothing but the descriptor.) A
// Folder may be opened on one thread and read or closed on another, handed
// over as any object is.
class Folder {
 public:
  Folder() = default;
  ~Folder() { Close(); }
  Folder(Folder&& other) noexcept : state_(other.state_) { other.state_ = nullptr; }
  Folder& operator=(Folder&& other) noexcept {
    if (this != &other) {
      Close();
      state_ = other.state_;
      other.state_ = nullptr;
    }
    return *this;
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Opens the folder that `path` names (a text in the code page, with or
  // without a final separator), as the system resolves the path; "" names
  // the current directory.
  FolderStatus Open(const std::string& path);
  // Opens the folder `entry` of the open folder `parent`, by the entry's own
  // name and relative to `parent` itself: a link is never followed, and a
  // folder that was moved or replaced after `parent` was opened leads
  // nowhere else. kFailed when `parent` is not open. Reads only the entry's
  // name, systemName, attributes and mountedVolume.
  FolderStatus OpenChild(const Folder& parent, const FolderEntry& entry);
  // The next entry; kEnd after the last one. After kFailed (a read error)
  // or kNoMemory the folder gives no more entries; after kEntryFailed it
  // reads on.
  FolderStatus Next(FolderEntry& entry);
  FolderIdentity Identity() const;
  void Close() noexcept;
  bool IsOpen() const { return state_ != nullptr; }

  struct State;  // the system's handle and what goes with it

 private:
  State* state_ = nullptr;
};

// Raises the number of files and folders the process may hold open to the
// most the system allows (POSIX: the soft RLIMIT_NOFILE to the hard one): a
// walk keeps folders open. Windows sets no such limit. A program calls it
// once, at start-up (TApplication::Initialize).
void RaiseOpenFileLimit();

// How many more folders the process may hold open at once: what the system
// allows now, less the handles already open, those inherited included; 0
// when there is no such limit. Changes no limit.
size_t OpenFolderLimit();

// How many folders the system reads at once for one process: 1 where its
// folder reads are serialised by a process-wide lock (Wine), so that more
// readers would only wait on each other; 0 when it sets no such limit.
size_t ConcurrentFolderReads();

// The system's text for `error` (an error code of a file or folder call), in
// the code page, without a trailing full stop or line end.
std::string SystemErrorText(int error);

// The full path of the running program file, as a text in the code page.
// On Windows a path the code page cannot carry still opens as a Folder: the
// text of the program's folder, and of folders below it, leads to the
// system's own spelling. Empty when no name is surely the program's own
// (over POSIX alone, where the system keeps no record of it: always).
std::string ProgramFilePath();

// `name` as a full path: a relative name is taken from the current
// directory. `name` itself when the current directory cannot be told.
std::string FullPathName(const std::string& name);

}  // namespace platform
