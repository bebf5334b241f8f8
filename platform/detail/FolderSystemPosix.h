// What the folders over POSIX (FolderPosix.cpp) take from the calls only some
// systems have: FolderLinux.cpp on Linux (and glibc), FolderGenericPosix.cpp,
// the same over POSIX alone, on any other system. Either one also gives
// ProgramFilePath (Folder.h), which POSIX has no call for.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::detail {

// The status of an entry, with its birth time where the system records one.
struct EntryStatus {
  struct stat st;
  bool hasBirth = false;
  int64_t birthSec = 0;
  long birthNsec = 0;
};

// Status of `name` in the open folder `dirFd`, the link itself for a link;
// false with errno set.
bool StatEntry(int dirFd, const char* name, EntryStatus& out);

// True when the read entry `de` is surely a folder by what the read itself
// told (no status needed); false where it did not tell.
bool IsFolderAsRead(const struct dirent& de);

// Opens the folder `name` of `at` (an open folder, or AT_FDCWD) only to look
// up names in it: its descriptor, or -1 with errno set.
int OpenFolderForLookup(int at, const char* name);

// Descriptors the process holds now (inherited ones included); 0 when they
// cannot be counted.
size_t OpenDescriptorCount();

// A folder path longer than the system resolves in one piece, opened one
// component at a time as the system would resolve it, for reading; -1 with
// errno set on failure (FolderPosix.cpp).
int OpenLongPath(const std::string& path);

}  // namespace platform::detail
