// What the Win32 files of the seam know of symbolic links
// (FileReplacingTargetWin32.cpp, FolderWin32.cpp); for those files only.
#pragma once

#include <cstddef>
#include <string>

namespace platform::detail {

// True where the system opens the file a symbolic link leads to even when
// asked to open the link itself, and shows no reparse point for it: Wine,
// over the POSIX symbolic links of its file systems.
bool LinksFollowedUnseen();

// Where a symbolic link leads, from its reparse data as
// FSCTL_GET_REPARSE_POINT gives it (`size` bytes): the name the system
// follows, and whether the system takes it from the link's folder
// (`relative`; such a name that begins with a backslash is taken from the
// root of the link's volume). An absolute name comes in the form the Win32
// calls take: "\??\C:\x" as "C:\x", "\??\UNC\host\x" as "\\host\x", any
// other name of that space under "\\?\", a name outside it under
// "\\?\GLOBALROOT". False for reparse data of another kind, or data that
// does not hold together.
bool SymbolicLinkTarget(const void* data, size_t size, std::wstring& text, bool& relative);

// The volume a mount point names, from its reparse data as
// FSCTL_GET_REPARSE_POINT gives it: \??\Volume{GUID}\, as the NT
// calls take it. False for a junction (which names a folder), for reparse
// data of another kind, or data that does not hold together.
bool MountedVolumeTarget(const void* data, size_t size, std::wstring& volume);

}  // namespace platform::detail
