// Nameless replacement files on Linux: O_TMPFILE, named through
// /proc/self/fd when the replacement is committed; and the access ACLs the
// replacement carries over, in the kernel's extended attributes; and the
// start of a file's write-back on request.
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

#include "platform/detail/AccessListsPosix.h"
#include "platform/detail/FileReplacingSystem.h"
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


namespace {
const char kAccessName[] = "system.posix_acl_access";
const char kDefaultName[] = "system.posix_acl_default";

// A file system without ACLs, or a file without one.
bool NoList(int error) { return error == ENODATA || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS; }
}  // namespace

int ReadAccessList(const std::string& path, AccessList& list) {
  list = AccessList{};
  for (;;) {
    const ssize_t size = lgetxattr(path.c_str(), kAccessName, nullptr, 0);
    if (size < 0) return NoList(errno) ? 0 : errno;
    std::string bytes(size_t(size), '\0');
    const ssize_t n = lgetxattr(path.c_str(), kAccessName, &bytes[0], bytes.size());
    if (n < 0 && errno == ERANGE) continue;  // grown meanwhile
    if (n < 0) return NoList(errno) ? 0 : errno;
    bytes.resize(size_t(n));
    list.present = true;
    list.bytes = std::move(bytes);
    return 0;
  }
}

bool SetAccessList(int fd, const AccessList& list) {
  if (list.present) return fsetxattr(fd, kAccessName, list.bytes.data(), list.bytes.size(), 0) == 0;
  // Asked first: most new files have none, and a removal is a change (a
  // request of its own on a share).
  if (fgetxattr(fd, kAccessName, nullptr, 0) < 0) return NoList(errno);
  return fremovexattr(fd, kAccessName) == 0 || NoList(errno);
}

bool HandsOnAccessList(const std::string& folder) {
  const ssize_t size = getxattr(folder.c_str(), kDefaultName, nullptr, 0);
  return size > 0 || (size < 0 && !NoList(errno));
}

}  // namespace platform::detail

namespace platform {

void StartWriteBack(ReplacementFile& file, uint64_t offset, uint64_t size) noexcept {
  (void)sync_file_range(int(file.handle), off64_t(offset), off64_t(size), SYNC_FILE_RANGE_WRITE);
}

}  // namespace platform
