// Nameless replacement files on Linux: O_TMPFILE, named through
// /proc/self/fd when the replacement is committed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/detail/NamelessFiles.h"

namespace platform::detail {

int OpenNamelessFile(const std::string& folder, unsigned mode) {
  // A nameless file is given its name through /proc/self/fd (AT_EMPTY_PATH
  // needs a privilege); without /proc it is named from the start.
  static const bool canName = access("/proc/self/fd", F_OK) == 0;
  if (!canName) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode_t(mode));
  // A file system (or kernel) without nameless files.
  if (fd < 0 && (errno == EISDIR || errno == EINVAL)) errno = EOPNOTSUPP;
  return fd;
}

int NameNamelessFile(int fd, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno == EEXIST) return errno;
  return linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

}  // namespace platform::detail
