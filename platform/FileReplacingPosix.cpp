// The primitives of a file replacement over POSIX: a nameless file where
// the system and the file system have them (detail/NamelessFiles.h), named
// when it is committed; else a named one, which the signal policy removes
// when a signal ends the process (detail/SignalsPosix.h). Also what a name
// on disk is, and writing in place.
#include "platform/FileReplacing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/Text.h"
#include "platform/detail/FileReplacingSystem.h"
#include "platform/detail/NamelessFiles.h"
#include "platform/detail/SignalsPosix.h"
#include "platform/detail/WriteAllPosix.h"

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

// The error a failed call left, after `fd` is closed.
int CloseAfterError(int fd) {
  const int error = errno;
  close(fd);
  return error;
}

std::string FolderOf(const std::string& path) {
  const size_t cut = NameStart(path);
  return cut == 0 ? std::string(".") : path.substr(0, cut);
}

// Whether `path`, whose facts are `st`, lies in a folder that is sticky and
// writable by all, and is owned by neither this user (the effective one,
// which the kernel weighs unless a privileged program changed it) nor the
// folder's owner. Another user's name in a folder that cannot be looked at
// counts as such.
bool OthersInSharedFolder(const std::string& path, const struct stat& st) {
  if (st.st_uid == geteuid()) return false;
  struct stat folder;
  return stat(FolderOf(path).c_str(), &folder) != 0 ||
         ((folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH) && st.st_uid != folder.st_uid);
}

}  // namespace

int CreateReplacement(const std::string& target, const std::string& tempName, ReplacementFile& file) {
  detail::GuardReplacements();
  struct stat old;
  // The target as it is, never what a link that took its place leads to.
  const bool keepMode = lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  // Created with no more permission bits than the old file has (the mask
  // may take more away), so that at no moment can the new list be read by
  // anyone the old one was closed to.
  const mode_t createMode = keepMode ? (old.st_mode & 0777) : 0666;

  int fd = detail::OpenNamelessFile(FolderOf(target), createMode);
  // None to be had here: a named one instead.
  if (fd < 0 && errno != EOPNOTSUPP) return errno;
  if (fd < 0) {
    SetLiveTemporary(tempName);
    fd = open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
    if (fd < 0) {
      const int error = errno;
      ClearLiveTemporary();
      return error;
    }
    file.tempName = tempName;
  }
  file.handle = fd;
  // The exact bits where the mask took some away (or the set-id and sticky
  // bits). A file system that cannot change modes keeps the file as it was
  // created, no more open than the old one: that is no reason to fail.
  struct stat made;
  if (keepMode && fstat(fd, &made) == 0 && (made.st_mode & 07777) != (old.st_mode & 07777))
    (void)fchmod(fd, old.st_mode & 07777);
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
    if (const int error = detail::NameNamelessFile(fd, tempName)) {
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

bool IsNoNewFileError(int error) { return error == EACCES || error == EPERM || error == EROFS; }

int InspectFile(const std::string& path, FileFacts& facts) {
  facts = FileFacts{};
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
  facts.kind = S_ISREG(st.st_mode)    ? FileKind::kRegular
               : S_ISLNK(st.st_mode)  ? FileKind::kLink
               : S_ISDIR(st.st_mode)  ? FileKind::kFolder
               : S_ISCHR(st.st_mode)  ? FileKind::kCharDevice
               : S_ISFIFO(st.st_mode) ? FileKind::kFifo
                                      : FileKind::kOther;
  facts.links = static_cast<unsigned long>(st.st_nlink);
  facts.ownedByUser = st.st_uid == geteuid();
  facts.identified = true;
  facts.device = uint64_t(st.st_dev);
  facts.file = uint64_t(st.st_ino);
  facts.othersInSharedFolder = OthersInSharedFolder(path, st);
  return 0;
}

int ReadSymbolicLink(const std::string& path, LinkFacts& link) {
  link = LinkFacts{};
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
  if (!S_ISLNK(st.st_mode)) return 0;
  // The link's text may have grown since the look at its size.
  std::string text(size_t(st.st_size > 0 ? st.st_size : 64) + 1, '\0');
  for (;;) {
    const ssize_t n = readlink(path.c_str(), &text[0], text.size());
    if (n < 0) return errno == EINVAL ? 0 : errno;  // no longer a link
    if (size_t(n) < text.size()) {
      text.resize(size_t(n));
      break;
    }
    text.resize(text.size() * 2);
  }
  link.othersInSharedFolder = OthersInSharedFolder(path, st);
  link.isLink = true;
  link.relative = text.empty() || text[0] != '/';
  link.text = std::move(text);
  return 0;
}

const int kTooManyLinksError = ELOOP;

int OpenInPlace(const std::string& path, const FileFacts& expected, ReplacementFile& file) {
  detail::GuardReplacements();
  // Never blocking: a FIFO without a reader fails at once (ENXIO), and a
  // device's open does not wait for its line.
  const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  if (fstat(fd, &st) != 0) return CloseAfterError(fd);
  const bool sameKind = expected.kind == FileKind::kRegular      ? S_ISREG(st.st_mode)
                        : expected.kind == FileKind::kCharDevice ? S_ISCHR(st.st_mode)
                        : expected.kind == FileKind::kFifo       ? S_ISFIFO(st.st_mode)
                                                                 : false;
  // What the links lead to now is what was looked at, or nothing is written.
  if (!sameKind || !expected.identified || uint64_t(st.st_dev) != expected.device ||
      uint64_t(st.st_ino) != expected.file) {
    close(fd);
    return kChangedMeanwhileError;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return CloseAfterError(fd);
  file.handle = fd;
  return 0;
}

const int kChangedMeanwhileError = ESTALE;
const int kNoReaderError = ENXIO;

int TruncateInPlace(ReplacementFile& file) {
  const int fd = int(file.handle);
  return ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0 ? 0 : errno;
}

int CloseInPlace(ReplacementFile& file) noexcept {
  if (file.handle < 0) return 0;
  const int fd = int(file.handle);
  file.handle = -1;
  return close(fd) == 0 ? 0 : errno;
}

unsigned long CurrentProcessId() { return static_cast<unsigned long>(getpid()); }

}  // namespace platform
