// The primitives of a file replacement over POSIX: a nameless file
// (O_TMPFILE) where the file system has them, named through /proc when it
// is committed; else a named one, which the signal policy removes when the
// process is stopped (detail/SignalsPosix.h).
#include "platform/FileReplacing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/Text.h"
#include "platform/detail/SignalsPosix.h"
#include "platform/detail/WriteAllPosix.h"
#include "platform/testing/FileReplacingHooks.h"

namespace platform {

namespace detail {

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= size_t(n);
  }
  return true;
}

}  // namespace detail

namespace {

using detail::ClearLiveTemporary;
using detail::SetLiveTemporary;

std::string FolderOf(const std::string& path) {
  const size_t cut = NameStart(path);
  return cut == 0 ? std::string(".") : path.substr(0, cut);
}

}  // namespace

bool namedReplacementsOnly = false;

int CreateReplacement(const std::string& target, const std::string& tempName, ReplacementFile& file) {
  detail::EndOnStopSignals();
  struct stat old;
  const bool keepMode = stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);

  // A nameless file is given its name through /proc/self/fd (AT_EMPTY_PATH
  // needs a privilege); without /proc it is named from the start.
  static const bool canName = access("/proc/self/fd", F_OK) == 0;
  int fd = -1;
  if (canName && !namedReplacementsOnly) {
    fd = open(FolderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    // A file system (or kernel) without nameless files: a named one instead.
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
  }
  if (fd < 0) {
    SetLiveTemporary(tempName);
    fd = open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      const int error = errno;
      ClearLiveTemporary();
      return error;
    }
    file.tempName = tempName;
  }
  file.handle = fd;
  if (keepMode && fchmod(fd, old.st_mode & 07777) != 0) {
    const int error = errno;
    DiscardReplacement(file);
    return error;
  }
  return 0;
}

int WriteReplacement(ReplacementFile& file, const char* data, size_t size) {
  return detail::WriteAll(int(file.handle), data, size) ? 0 : errno;
}

int FlushReplacement(ReplacementFile& file) { return fsync(int(file.handle)) == 0 ? 0 : errno; }

int CommitReplacement(ReplacementFile& file, const std::string& tempName, const std::string& target) {
  const int fd = int(file.handle);
  if (file.tempName.empty()) {
    SetLiveTemporary(tempName);
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, tempName.c_str(), AT_SYMLINK_FOLLOW) != 0 &&
        (errno == EEXIST || linkat(fd, "", AT_FDCWD, tempName.c_str(), AT_EMPTY_PATH) != 0)) {
      const int error = errno;
      ClearLiveTemporary();
      return error;
    }
    file.tempName = tempName;
  }
  file.handle = -1;
  if (close(fd) != 0) return errno;
  if (rename(file.tempName.c_str(), target.c_str()) != 0) return errno;
  ClearLiveTemporary();
  file.tempName.clear();

  // Make the rename itself durable; a folder that cannot be synced does not
  // undo a replacement that has already happened.
  const int dirFd = open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return 0;
}

void DiscardReplacement(ReplacementFile& file) noexcept {
  if (file.handle >= 0) close(int(file.handle));
  file.handle = -1;
  if (!file.tempName.empty()) {
    unlink(file.tempName.c_str());
    ClearLiveTemporary();
    file.tempName.clear();
  }
}

bool IsNameTakenError(int error) { return error == EEXIST; }

unsigned long CurrentProcessId() { return static_cast<unsigned long>(getpid()); }

}  // namespace platform
