// The primitives of a file replacement over POSIX: a nameless file where
// the system and the file system have them (detail/NamelessFiles.h), named
// when it is committed; else a named one, which the signal policy removes
// when a signal ends the process (detail/SignalsPosix.h). Also what a name
// on disk is, and writing in place.
#include "platform/FileReplacing.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/Text.h"
#include "platform/detail/AccessListsPosix.h"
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

// Whether users other than this one may make files in the folder of
// `path`: it is writable by its group (an access ACL's named entries count
// there too) or by all, or it belongs to another user. A folder that cannot
// be looked at counts as such.
bool OthersMayCreate(const std::string& path) {
  struct stat folder;
  return stat(FolderOf(path).c_str(), &folder) != 0 || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
         folder.st_uid != geteuid();
}

// The group a new file in the folder of `path` gets: the folder's where it
// hands its group on (set-group-ID), else this process's.
gid_t NewFileGroup(const std::string& path) {
  struct stat folder;
  if (stat(FolderOf(path).c_str(), &folder) == 0 && (folder.st_mode & S_ISGID)) return folder.st_gid;
  return getegid();
}

}  // namespace

int CreateReplacement(const std::string& target, const std::string& tempName, ReplacementFile& file) {
  detail::GuardReplacements();
  struct stat old;
  // The target as it is, never what a link that took its place leads to.
  const bool keepMode = lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  // Its access ACL: one that cannot be read would be lost unseen.
  detail::AccessList oldList;
  if (keepMode)
    if (const int error = detail::ReadAccessList(target, oldList)) return error;
  // Created with no more permission bits than the old file has (the mask
  // may take more away), so that at no moment can the new list be read by
  // anyone the old one was closed to; with none for its group where that
  // group, or the rules for it, would not be the old file's until changed.
  mode_t createMode = keepMode ? (old.st_mode & 0777) : 0666;
  const bool groupAsOld =
      keepMode && NewFileGroup(target) == old.st_gid && !oldList.present && !detail::HandsOnAccessList(FolderOf(target));
  if (keepMode && !groupAsOld) createMode &= ~mode_t(070);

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
  if (!keepMode) return 0;
  // The old file's group and access rules; where either cannot be had, no
  // rights for the group (fewer readers, never more). Then the exact bits
  // where the mask took some away (or the set-id and sticky bits, which a
  // change of group clears). A file system that cannot change modes keeps
  // the file as it was created, no more open than the old one: that is no
  // reason to fail.
  mode_t wanted = old.st_mode & 07777;
  struct stat made;
  if (fstat(fd, &made) != 0) return 0;
  if (made.st_gid != old.st_gid && fchown(fd, uid_t(-1), old.st_gid) != 0) wanted &= ~mode_t(070);
  if (!detail::SetAccessList(fd, oldList)) wanted &= ~mode_t(070);
  if ((fstat(fd, &made) != 0 || (made.st_mode & 07777) != wanted)) (void)fchmod(fd, wanted);
  return 0;
}

int WriteReplacement(ReplacementFile& file, const char* data, size_t size) {
  const int fd = int(file.handle);
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n >= 0) {
      data += n;
      size -= size_t(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    // A FIFO or device, opened without blocking, whose reader takes nothing
    // for now: waited for, until a stop request.
    struct pollfd waits[2] = {{fd, POLLOUT, 0}, {detail::StopSignalWakeFd(), POLLIN, 0}};
    for (;;) {
      if (detail::StopSignalNoted()) return kStoppedError;
      if (poll(waits, 2, -1) >= 0 || errno != EINTR) break;
    }
  }
  return 0;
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
  // The rights the kernel weighs for this process (its effective user and
  // groups, the ACL); a failure that is no refusal is left to the save.
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM))
    facts.writable = false;
  facts.othersMayCreate = OthersMayCreate(path);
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
  // A regular file is written as any other; a FIFO or device stays without
  // blocking, so that a write that has to wait for its reader waits where a
  // stop request ends it (WriteReplacement).
  if (S_ISREG(st.st_mode)) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return CloseAfterError(fd);
  }
  file.handle = fd;
  return 0;
}

const int kChangedMeanwhileError = ESTALE;
const int kNoReaderError = ENXIO;

const int kStoppedError = ECANCELED;
const int kNotWritableError = EACCES;

int SizeInPlace(ReplacementFile& file, uint64_t& size) {
  struct stat st;
  if (fstat(int(file.handle), &st) != 0) return errno;
  size = uint64_t(st.st_size);
  return 0;
}

int SeekInPlace(ReplacementFile& file, uint64_t offset) {
  return lseek(int(file.handle), off_t(offset), SEEK_SET) == off_t(offset) ? 0 : errno;
}

int TruncateInPlace(ReplacementFile& file, uint64_t size) {
  return ftruncate(int(file.handle), off_t(size)) == 0 ? 0 : errno;
}

int CloseInPlace(ReplacementFile& file) noexcept {
  if (file.handle < 0) return 0;
  const int fd = int(file.handle);
  file.handle = -1;
  return close(fd) == 0 ? 0 : errno;
}

unsigned long CurrentProcessId() { return static_cast<unsigned long>(getpid()); }

}  // namespace platform
