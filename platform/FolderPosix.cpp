// Folders and paths over POSIX (Linux, glibc): a folder is a descriptor read
// with readdir, each child opened with openat relative to it.
#include "platform/Folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "platform/detail/FolderSystem.h"
#include "platform/detail/UnixTime.h"

namespace platform {

const char kPathSeparator = '/';

namespace {

using detail::TicksOfUnix;

// Every descriptor the hard limit allows, once: a walk keeps folders open.
void RaiseDescriptorLimit() {
  static const bool raised = [] {
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == rl.rlim_max) return false;
    rl.rlim_cur = rl.rlim_max;
    return setrlimit(RLIMIT_NOFILE, &rl) == 0;
  }();
  (void)raised;
}

struct EntryStatus {
  struct stat st;
  bool hasBirth = false;
  int64_t birthSec = 0;
  long birthNsec = 0;
};

#ifdef STATX_BTIME
std::atomic<bool> statxMissing{false};
#endif

// Status of `name` in the open folder `dirFd`, the link itself for a link.
bool StatEntry(int dirFd, const char* name, EntryStatus& out) {
#ifdef STATX_BTIME
  if (!statxMissing.load(std::memory_order_relaxed)) {
    struct statx sx;
    if (statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
              STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
      std::memset(&out.st, 0, sizeof out.st);
      out.st.st_mode = sx.stx_mode;
      out.st.st_size = off_t(sx.stx_size);
      out.st.st_atim.tv_sec = sx.stx_atime.tv_sec;
      out.st.st_atim.tv_nsec = sx.stx_atime.tv_nsec;
      out.st.st_mtim.tv_sec = sx.stx_mtime.tv_sec;
      out.st.st_mtim.tv_nsec = sx.stx_mtime.tv_nsec;
      out.hasBirth = (sx.stx_mask & STATX_BTIME) != 0;
      if (out.hasBirth) {
        out.birthSec = sx.stx_btime.tv_sec;
        out.birthNsec = long(sx.stx_btime.tv_nsec);
      }
      return true;
    }
    if (errno == ENOSYS) {
      statxMissing.store(true, std::memory_order_relaxed);
    } else if (errno != EPERM) {  // EPERM: a sandbox that forbids statx
      return false;
    }
  }
#endif
  out.hasBirth = false;
  return fstatat(dirFd, name, &out.st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Fills the kind, size and times of `entry` from the status of `name`.
void FillFromStatus(int dirFd, const char* name, const EntryStatus& es, FolderEntry& entry) {
  const mode_t mode = es.st.st_mode;
  uint32_t attributes = 0;
  if (S_ISDIR(mode)) {
    attributes |= kAttrDirectory;
  } else if (S_ISLNK(mode)) {
    attributes |= kAttrReparsePoint;
    struct stat target;
    if (fstatat(dirFd, name, &target, 0) == 0 && S_ISDIR(target.st_mode)) attributes |= kAttrDirectory;
  }
  if (!(mode & S_IWUSR)) attributes |= kAttrReadOnly;
  entry.attributes = attributes;
  entry.size = S_ISDIR(mode) ? 0 : uint64_t(es.st.st_size);
  entry.lastWriteTime = FileTimeOfTicks(TicksOfUnix(es.st.st_mtim.tv_sec, es.st.st_mtim.tv_nsec));
  entry.lastAccessTime = FileTimeOfTicks(TicksOfUnix(es.st.st_atim.tv_sec, es.st.st_atim.tv_nsec));
  entry.creationTime =
      es.hasBirth ? FileTimeOfTicks(TicksOfUnix(es.birthSec, es.birthNsec)) : FileTime{};
}

// What a failed opening means.
FolderStatus StatusOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:  // O_NOFOLLOW met a link where the folder was
      return {FolderStatus::kGone, error};
    case EMFILE:
    case ENFILE:
      return {FolderStatus::kNoHandles, error};
    default:
      return {FolderStatus::kFailed, error};
  }
}

// A path longer than the system resolves in one piece, opened one component
// at a time as the system would resolve it; -1 with errno set on failure.
int OpenLongPath(const std::string& path) {
  int fd = path[0] == '/' ? open("/", O_PATH | O_DIRECTORY | O_CLOEXEC) : AT_FDCWD;
  if (path[0] == '/' && fd < 0) return -1;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    if (i == path.size()) break;
    size_t end = path.find('/', i);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(i, end - i);
    const int next = openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int error = errno;
    if (fd != AT_FDCWD) close(fd);
    if (next < 0) {
      errno = error;
      return -1;
    }
    fd = next;
    i = end;
  }
  if (fd == AT_FDCWD) return open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int dir = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int error = errno;
  close(fd);
  errno = error;
  return dir;
}

}  // namespace

struct Folder::State {
  DIR* dir = nullptr;
  bool done = false;  // a read error ended the folder
};

namespace detail {

const int kFolderNotOpenError = EBADF;

namespace {
// Makes `fd` (an open folder) the folder of `state`; takes the descriptor.
FolderStatus Adopt(int fd, Folder::State*& state) {
  if (fd < 0) return StatusOf(errno);
  DIR* dir = fdopendir(fd);
  if (!dir) {
    const int error = errno;
    close(fd);
    return StatusOf(error);
  }
  state = new Folder::State{dir, false};
  return FolderStatus{};
}
}  // namespace

FolderStatus OpenFolderState(const std::string& path, Folder::State*& state) {
  RaiseDescriptorLimit();
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == ENAMETOOLONG) fd = OpenLongPath(path);
  return Adopt(fd, state);
}

FolderStatus OpenChildState(const Folder::State& parent, const FolderEntry& entry, Folder::State*& state) {
  const std::string& name = entry.systemName.empty() ? entry.name : entry.systemName;
  const int fd = openat(dirfd(parent.dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return Adopt(fd, state);
}

FolderStatus NextEntry(Folder::State& state, FolderEntry& entry) {
  if (state.done) return FolderStatus{FolderStatus::kEnd, 0};
  DIR* dir = state.dir;
  const int dirFd = dirfd(dir);
  for (;;) {
    // The end of the folder leaves errno as it was; a read error sets it.
    errno = 0;
    const struct dirent* de = readdir(dir);
    if (!de) {
      if (errno == 0) return FolderStatus{FolderStatus::kEnd, 0};
      state.done = true;
      return ReadFailed(errno);
    }
    const char* name = de->d_name;
    if (IsSelfOrParent(name)) continue;

    if (de->d_type == DT_DIR) {
      // A folder is entered, never listed: its status is not needed.
      entry.attributes = kAttrDirectory;
      entry.size = 0;
      entry.creationTime = entry.lastAccessTime = entry.lastWriteTime = FileTime{};
    } else {
      EntryStatus es;
      if (!StatEntry(dirFd, name, es)) {
        if (errno == ENOENT) continue;  // gone since the folder was read
        state.done = true;
        return ReadFailed(errno);
      }
      FillFromStatus(dirFd, name, es, entry);
    }
    entry.name.assign(name);
    entry.systemName.clear();
    return FolderStatus{};
  }
}

FolderIdentity IdentityOf(const Folder::State& state) {
  struct stat st;
  if (fstat(dirfd(state.dir), &st) != 0) return FolderIdentity{};
  return FolderIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

void DeleteState(Folder::State* state) noexcept {
  closedir(state->dir);
  delete state;
}

}  // namespace detail

size_t ConcurrentFolderReads() { return 0; }

size_t OpenFolderLimit() {
  RaiseDescriptorLimit();
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 0;
  return size_t(rl.rlim_cur);
}

std::string SystemErrorText(int error) { return std::generic_category().message(error); }

std::string ProgramFilePath() {
  std::vector<char> buf(256);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::string();
    if (size_t(n) < buf.size()) return std::string(buf.data(), size_t(n));
    buf.resize(buf.size() * 2);
  }
}

std::string FullPathName(const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  std::vector<char> buf(256);
  while (!getcwd(buf.data(), buf.size())) {
    if (errno != ERANGE) return name;
    buf.resize(buf.size() * 2);
  }
  std::string path = buf.data();
  if (path.empty() || path.back() != '/') path += '/';
  return path + name;
}

}  // namespace platform
