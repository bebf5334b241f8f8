// Files without a name, which the replacement over POSIX uses where the
// system has them: FileReplacingLinux.cpp (O_TMPFILE) on Linux,
// FileReplacingGenericPosix.cpp (none) on any other POSIX system.
#pragma once

#include <string>

namespace platform::detail {

// Opens for writing a new file without a name in `folder`, created with the
// permission bits `mode`: its descriptor, or -1 with errno set; errno is
// EOPNOTSUPP where the system or the folder's file system has none, or one
// could not be named later.
int OpenNamelessFile(const std::string& folder, unsigned mode);
// Gives the file `fd` that OpenNamelessFile opened the name `name`: 0 or the
// system's error code (EEXIST: the name is taken).
int NameNamelessFile(int fd, const std::string& name);

}  // namespace platform::detail
