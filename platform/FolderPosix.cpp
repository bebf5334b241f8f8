// Folders and paths over POSIX: a folder is a descriptor whose entries the
// system's part lists (EntryStream), each child opened with openat relative
// to it. What only some systems have
// is in their own part (detail/FolderSystemPosix.h).
#include "platform/Folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>
#include <vector>

#include "platform/detail/FolderSystem.h"
#include "platform/detail/FolderSystemPosix.h"
#include "platform/detail/UnixTime.h"

namespace platform {

namespace {

using detail::EntryStatus;
using detail::EntryStream;
using detail::TicksOfUnix;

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
    case ENOMEM:
      return {FolderStatus::kNoMemory, error};
    default:
      return {FolderStatus::kFailed, error};
  }
}

}  // namespace

int detail::OpenLongPath(const std::string& path) {
  int fd = path[0] == '/' ? detail::OpenFolderForLookup(AT_FDCWD, "/") : AT_FDCWD;
  if (path[0] == '/' && fd < 0) return -1;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    if (i == path.size()) break;
    size_t end = path.find('/', i);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(i, end - i);
    const int next = detail::OpenFolderForLookup(fd, part.c_str());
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

struct Folder::State {
  detail::EntryStream* stream = nullptr;
  bool done = false;  // a read error ended the folder
  // Whether names may be looked up in the folder (its search right): 1 or
  // 0 once an entry's status was refused, -1 before.
  int searchable = -1;
};

namespace detail {

const int kFolderNotOpenError = EBADF;

namespace {
// Makes `fd` (an open folder) the folder of `state`; takes the descriptor.
FolderStatus Adopt(int fd, Folder::State*& state) {
  if (fd < 0) return StatusOf(errno);
  EntryStream* stream = OpenEntryStream(fd);
  if (!stream) return StatusOf(errno);
  state = new (std::nothrow) Folder::State{stream, false, -1};
  if (!state) {
    CloseEntryStream(stream);
    return StatusOf(ENOMEM);
  }
  return FolderStatus{};
}
}  // namespace

FolderStatus OpenFolderState(const std::string& path, Folder::State*& state) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == ENAMETOOLONG) fd = OpenLongPath(path);
  return Adopt(fd, state);
}

FolderStatus OpenChildState(const Folder::State& parent, const FolderEntry& entry, Folder::State*& state) {
  const std::string& name = entry.systemName.empty() ? entry.name : entry.systemName;
  const int fd = openat(StreamDescriptor(*parent.stream), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return Adopt(fd, state);
}

FolderStatus NextEntry(Folder::State& state, FolderEntry& entry) {
  if (state.done) return FolderStatus{FolderStatus::kEnd, 0};
  EntryStream& stream = *state.stream;
  const int dirFd = StreamDescriptor(stream);
  for (;;) {
    // The end of the folder leaves errno as it was; a read error sets it.
    errno = 0;
    bool surelyFolder = false;
    const char* name = NextListedEntry(stream, surelyFolder);
    if (!name) {
      if (errno == 0) return FolderStatus{FolderStatus::kEnd, 0};
      state.done = true;
      return errno == ENOMEM ? FolderStatus{FolderStatus::kNoMemory, ENOMEM} : ReadFailed(errno);
    }
    if (IsSelfOrParent(name)) continue;

    if (surelyFolder) {
      // A folder is entered, never listed: its status is not needed.
      entry.attributes = kAttrDirectory;
      entry.size = 0;
      entry.creationTime = entry.lastAccessTime = entry.lastWriteTime = FileTime{};
    } else {
      EntryStatus es;
      if (!detail::StatEntry(dirFd, name, es)) {
        const int error = errno;
        if (error == ENOENT) continue;  // gone since the folder was read
        if (error == ENOMEM) {
          state.done = true;
          return FolderStatus{FolderStatus::kNoMemory, error};
        }
        if (error == EACCES) {
          // Without the folder's search right no entry can be looked at:
          // the folder's error. With it, the entry's own (a share whose
          // rights withhold one file's attributes), as any other.
          if (state.searchable < 0) {
            struct stat self;
            state.searchable = fstatat(dirFd, ".", &self, AT_SYMLINK_NOFOLLOW) == 0 || errno != EACCES ? 1 : 0;
          }
          if (!state.searchable) {
            state.done = true;
            return ReadFailed(error);
          }
        }
        // This entry alone: the rest of the folder is read on.
        entry = FolderEntry{};
        entry.name.assign(name);
        return FolderStatus{FolderStatus::kEntryFailed, error};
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
  if (fstat(StreamDescriptor(*state.stream), &st) != 0) return FolderIdentity{};
  return FolderIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

void DeleteState(Folder::State* state) noexcept {
  CloseEntryStream(state->stream);
  delete state;
}

}  // namespace detail

size_t ConcurrentFolderReads() { return 0; }

void RaiseOpenFileLimit() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == rl.rlim_max) return;
  rl.rlim_cur = rl.rlim_max;
  setrlimit(RLIMIT_NOFILE, &rl);  // a limit kept as it was only narrows the walk's budget
}

size_t OpenFolderLimit() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 0;
  const size_t limit = size_t(rl.rlim_cur);
  const size_t open = std::min(detail::OpenDescriptorCount(), limit - 1);
  return limit - open;
}

std::string SystemErrorText(int error) { return std::generic_category().message(error); }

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
