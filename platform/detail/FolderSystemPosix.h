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

// An open folder's entries as the system lists them, "." and ".." among
// them. It belongs to one thread at a time, as the Folder that holds it.
struct EntryStream;
// The entries of the folder open as `fd` (opened with O_DIRECTORY); takes the
// descriptor, closed on failure too. nullptr with errno set.
EntryStream* OpenEntryStream(int fd);
// The next entry's name, valid until the next call, and whether the listing
// itself told that it is a folder (no status needed). nullptr at the end,
// errno as it was, and after a read error, errno set; then nullptr again.
const char* NextListedEntry(EntryStream& stream, bool& surelyFolder);
int StreamDescriptor(const EntryStream& stream);
// Closes the stream and its descriptor.
void CloseEntryStream(EntryStream* stream) noexcept;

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
