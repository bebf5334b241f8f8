// A POSIX system without nameless files: every replacement file is named
// from its creation on.
#include <cerrno>

#include "platform/detail/NamelessFiles.h"

namespace platform::detail {

int OpenNamelessFile(const std::string& /*folder*/, unsigned /*mode*/) {
  errno = EOPNOTSUPP;
  return -1;
}

int NameNamelessFile(int /*fd*/, const std::string& /*name*/) { return EOPNOTSUPP; }

}  // namespace platform::detail
