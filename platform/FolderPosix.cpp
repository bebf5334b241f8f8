// Folders and paths over POSIX (Linux, glibc): a folder is a descriptor read
// with readdir, each child opened with openat relative to it.
#include "platform/Folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "platform/detail/FolderSystem.h"
#include "platform/detail/UnixTime.h"

namespace platform {

namespace {

using detail::TicksOfUnix;

bool IsSelfOrParentName(const char* name) { return detail::IsSelfOrParent(name); }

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
    case ENOMEM:
      return {FolderStatus::kNoMemory, error};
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
      return errno == ENOMEM ? FolderStatus{FolderStatus::kNoMemory, ENOMEM} : ReadFailed(errno);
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
        const int error = errno;
        if (error == ENOENT) continue;  // gone since the folder was read
        if (error == ENOMEM) {
          state.done = true;
          return FolderStatus{FolderStatus::kNoMemory, error};
        }
        if (error == EACCES) {
          // No search right: the folder's, not the entry's.
          state.done = true;
          return ReadFailed(error);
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
  if (fstat(dirfd(state.dir), &st) != 0) return FolderIdentity{};
  return FolderIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

void DeleteState(Folder::State* state) noexcept {
  closedir(state->dir);
  delete state;
}

}  // namespace detail

size_t ConcurrentFolderReads() { return 0; }

namespace {
// Descriptors the process holds now (inherited ones included); 0 when they
// cannot be counted.
size_t OpenDescriptorCount() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return 0;
  size_t count = 0;
  while (const struct dirent* de = readdir(dir))
    if (!IsSelfOrParentName(de->d_name)) ++count;
  closedir(dir);
  return count > 0 ? count - 1 : 0;  // the listing's own
}
}  // namespace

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
  const size_t open = std::min(OpenDescriptorCount(), limit - 1);
  return limit - open;
}

std::string SystemErrorText(int error) { return std::generic_category().message(error); }

namespace {

// The start of the running program as the loader mapped it: the ELF header,
// the program headers and what follows them in the first read-only segment
// (the build's identification note among them), which no two different
// program files share. Empty when it cannot be found.
struct ProgramStart {
  const unsigned char* bytes = nullptr;
  size_t size = 0;
};

int FindProgramStart(struct dl_phdr_info* info, size_t /*size*/, void* data) {
  constexpr size_t kCompared = 64 * 1024;
  auto* start = static_cast<ProgramStart*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type == PT_LOAD && header.p_offset == 0 && !(header.p_flags & PF_W)) {
      start->bytes = reinterpret_cast<const unsigned char*>(info->dlpi_addr + header.p_vaddr);
      start->size = std::min<size_t>(header.p_filesz, kCompared);
      break;
    }
  }
  return 1;  // the first object is the program itself
}

// Whether the open file `fd` (closed here) is a regular file that begins
// with the bytes the running program began with.
bool IsRunningProgram(int fd, const ProgramStart& running) {
  if (fd < 0) return false;
  struct stat st;
  bool same = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) >= running.size;
  std::vector<unsigned char> bytes(same ? running.size : 0);
  for (size_t done = 0; same && done < bytes.size();) {
    const ssize_t n = pread(fd, bytes.data() + done, bytes.size() - done, off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) same = false;
    else done += size_t(n);
  }
  close(fd);
  return same && std::equal(bytes.begin(), bytes.end(), running.bytes);
}

// Opens the file that `path` names in its folder itself, for reading: the
// folder may be reached through links, as the system resolves the path,
// but the name must be the file itself, not a link to a file elsewhere.
// A path longer than the system resolves in one piece is opened too.
int OpenFileInFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return -1;
  const std::string folder = path.substr(0, slash + 1);
  int dir = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 && errno == ENAMETOOLONG) dir = OpenLongPath(folder);
  if (dir < 0) return -1;
  // Not blocking: a FIFO put in the program's place must not hold the run.
  const int fd = openat(dir, path.c_str() + slash + 1, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  close(dir);
  return fd;
}

// The target of the link `link`; empty when it cannot be read.
std::string LinkTarget(const char* link) {
  std::vector<char> buf(256);
  for (;;) {
    const ssize_t n = readlink(link, buf.data(), buf.size());
    if (n < 0) return std::string();
    if (size_t(n) < buf.size()) return std::string(buf.data(), size_t(n));
    buf.resize(buf.size() * 2);
  }
}

// `path` (a full path) with its folder as the system resolves it, links
// and "." and ".." taken, as the system names the program file it started;
// empty when the folder does not resolve. A folder past PATH_MAX, which the
// system does not resolve in one piece, is taken as written, without "."
// and empty components; a ".." in it cannot be taken without resolving the
// links before it, so such a path is not taken at all.
std::string ResolvedPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return std::string();
  const std::string name = path.substr(slash + 1);
  if (char* real = realpath(path.substr(0, slash + 1).c_str(), nullptr)) {
    std::string folder = real;
    std::free(real);
    if (folder.back() != '/') folder += '/';
    return folder + name;
  }
  if (errno != ENAMETOOLONG) return std::string();
  std::string folder = "/";
  for (size_t i = 0; i < slash;) {
    size_t end = path.find('/', i);
    if (end == std::string::npos || end > slash) end = slash;
    const std::string part = path.substr(i, end - i);
    if (part == "..") return std::string();
    if (!part.empty() && part != ".") folder += part + '/';
    i = end + 1;
  }
  return folder + name;
}

}  // namespace

// Every way of naming the program file is checked against the program that
// runs: started through the dynamic loader ("ld.so ./fennory"), the system
// names the loader as the file it started. Without a name that is surely
// the program's own, the path is empty.
std::string ProgramFilePath() {
  ProgramStart running;
  dl_iterate_phdr(FindProgramStart, &running);
  if (!running.bytes) return std::string();
  // The system's record of the file it started, even one renamed or
  // deleted since; not there without /proc or past PATH_MAX. A program file
  // that may be run but not read is taken when the system loaded a dynamic
  // loader for it (AT_BASE): then it is no loader, so the program itself.
  const std::string started = LinkTarget("/proc/self/exe");
  if (!started.empty() && started[0] == '/') {
    const int fd = open("/proc/self/exe", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 ? IsRunningProgram(fd, running) : errno == EACCES && getauxval(AT_BASE) != 0)
      return started;
  }
  // The path the program was started by (the loader passes the program's
  // on), relative to the current directory of the start, which the
  // program does not change.
  const char* given = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  if (!given || !*given) return std::string();
  const std::string full = FullPathName(given);
  if (full.empty() || full[0] != '/') return std::string();
  const std::string path = ResolvedPath(full);
  if (path.empty()) return std::string();
  return IsRunningProgram(OpenFileInFolder(path), running) ? path : std::string();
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
