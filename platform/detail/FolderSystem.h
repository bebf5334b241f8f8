// What the portable part of Folder (Folder.cpp) asks of each system's part
// (FolderPosix.cpp, FolderWin32.cpp), and what both system parts share.
// For the files of the seam only.
#pragma once

#include <string>

#include "platform/Folder.h"

namespace platform::detail {

// Opens the folder `path` names (never empty) into a new `state`; leaves
// `state` alone on failure.
FolderStatus OpenFolderState(const std::string& path, Folder::State*& state);
// Opens the folder `entry` of the open folder `parent` into a new `state`,
// relative to `parent` itself, never through a link; leaves `state` alone on
// failure.
FolderStatus OpenChildState(const Folder::State& parent, const FolderEntry& entry,
                            Folder::State*& state);
// The next entry that is neither "." nor ".." (IsSelfOrParent); kEnd after
// the last one and after a read error (ReadFailed).
FolderStatus NextEntry(Folder::State& state, FolderEntry& entry);
FolderIdentity IdentityOf(const Folder::State& state);
void DeleteState(Folder::State* state) noexcept;

// The steps of Folder a test program may take over: FolderSteps.cpp gives
// a program's, which do nothing; a test program links its own in place of
// that file (testing/FolderHooks.cpp), never a program.
// Called right after OpenChild has opened the folder `name`.
void ChildOpened(const std::string& name);
// The limit of concurrent folder reads in force where the system has
// `systemLimit` (0: none).
size_t ConcurrentReadsInForce(size_t systemLimit);

// The system's error code for a folder that is not open (EBADF,
// ERROR_INVALID_HANDLE).
extern const int kFolderNotOpenError;

// What a read error in an open folder gives: kFailed, whatever the error
// would mean at the opening.
inline FolderStatus ReadFailed(int error) { return FolderStatus{FolderStatus::kFailed, error}; }

// True for the names "." and "..", which are never entries.
template <class Char>
bool IsSelfOrParent(const Char* name) {
  return name[0] == Char('.') && (name[1] == Char('\0') || (name[1] == Char('.') && name[2] == Char('\0')));
}

}  // namespace platform::detail
