// Switches of the POSIX seam for its tests.
#pragma once

namespace platform {

// Replacement files are named from their creation on, as on a file system
// without nameless files (O_TMPFILE).
extern bool namedReplacementsOnly;

}  // namespace platform
