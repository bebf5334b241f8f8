// Switches of the file replacement, for tests only: a program never sets
// them.
#pragma once

namespace platform {

// POSIX build only: replacement files are named from their creation on, as
// on a file system without nameless files (O_TMPFILE).
extern bool namedReplacementsOnly;

}  // namespace platform
