// Access ACLs of files, which the replacement over POSIX carries from the
// old file to the new one: FileReplacingLinux.cpp (the kernel's extended
// attributes "system.posix_acl_access" and "system.posix_acl_default") on
// Linux, FileReplacingGenericPosix.cpp (none known) on any other POSIX
// system. For the POSIX files of the seam only.
#pragma once

#include <string>

namespace platform::detail {

// A file's access ACL beyond its permission bits, as the system holds it.
struct AccessList {
  bool present = false;
  std::string bytes;
};

// The access ACL of `path` (its link not followed): 0, with `list` not
// present where it has none or the file system keeps none; else the
// system's error code.
int ReadAccessList(const std::string& path, AccessList& list);
// Gives the open file `fd` exactly `list`: that ACL, or none (one that the
// folder handed on is taken away). False when that could not be done.
bool SetAccessList(int fd, const AccessList& list);
// True when the folder hands an ACL of its own on to the files made in it
// (a default ACL), or when that cannot be told.
bool HandsOnAccessList(const std::string& folder);

}  // namespace platform::detail
