// A program's steps of Folder (detail/FolderSystem.h): nothing added to the
// system's. Alone in its file, so that a test program can link its own in
// its place.
#include "platform/detail/FolderSystem.h"

namespace platform::detail {

void ChildOpened(const std::string& /*name*/) {}

size_t ConcurrentReadsInForce(size_t systemLimit) { return systemLimit; }

}  // namespace platform::detail
