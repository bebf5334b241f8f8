// Folders over Linux (and glibc): entries read straight from the system
// (getdents64), entries' birth times (statx), folders opened for lookups
// alone (O_PATH), the descriptors of the process (/proc/self/fd), and the
// program file the system started.
#include <dirent.h>
#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/Folder.h"
#include "platform/detail/FolderSystem.h"
#include "platform/detail/FolderSystemPosix.h"

namespace platform {

namespace detail {

#ifdef STATX_BTIME
namespace {
std::atomic<bool> statxMissing{false};  // a kernel without statx: fstatat alone
}  // namespace
#endif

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

// The folder's entries read straight from the system (getdents64) into a
// buffer of the stream's own: no lock around each entry, as the C library's
// readdir takes for streams shared between threads, which a stream never is
// here; and no status asked of the folder at the opening, which was opened
// as a folder. The buffer goes once the folder is read to its end, as a folder
// is often kept open only for its subfolders to be opened through it.
struct EntryStream {
  int fd;
  char* buffer;  // kEntryBufferBytes; nullptr once the end or an error was met
  size_t next, filled;
};

namespace {
// As large as the C library's own: a folder of a few hundred entries comes
// in one call.
constexpr size_t kEntryBufferBytes = size_t(32) << 10;

void DropBuffer(EntryStream& stream) {
  std::free(stream.buffer);
  stream.buffer = nullptr;
}
}  // namespace

EntryStream* OpenEntryStream(int fd) {
  char* buffer = static_cast<char*>(std::malloc(kEntryBufferBytes));
  EntryStream* stream = buffer ? new (std::nothrow) EntryStream{fd, buffer, 0, 0} : nullptr;
  if (!stream) {
    std::free(buffer);
    close(fd);
    errno = ENOMEM;
  }
  return stream;
}

const char* NextListedEntry(EntryStream& stream, bool& surelyFolder) {
  for (;;) {
    if (!stream.buffer) return nullptr;
    if (stream.next >= stream.filled) {
      const int saved = errno;
      const ssize_t got = getdents64(stream.fd, stream.buffer, kEntryBufferBytes);
      if (got <= 0) {
        // A folder deleted while it is read may answer ENOENT: its end,
        // as the C library takes it.
        if (got == 0 || errno == ENOENT) errno = saved;
        DropBuffer(stream);
        return nullptr;
      }
      stream.next = 0;
      stream.filled = size_t(got);
    }
    const auto* de = reinterpret_cast<const struct dirent64*>(stream.buffer + stream.next);
    stream.next += de->d_reclen;
    if (de->d_ino == 0) continue;  // a deleted entry some file systems still list
    surelyFolder = de->d_type == DT_DIR;
    return de->d_name;
  }
}

int StreamDescriptor(const EntryStream& stream) { return stream.fd; }

void CloseEntryStream(EntryStream* stream) noexcept {
  close(stream->fd);
  std::free(stream->buffer);
  delete stream;
}

int OpenFolderForLookup(int at, const char* name) { return openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC); }

size_t OpenDescriptorCount() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return 0;
  size_t count = 0;
  while (const struct dirent* de = readdir(dir))
    if (!IsSelfOrParent(de->d_name)) ++count;
  closedir(dir);
  return count > 0 ? count - 1 : 0;  // the listing's own
}

}  // namespace detail

using detail::OpenFolderForLookup;
using detail::OpenLongPath;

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
  int dir = OpenFolderForLookup(AT_FDCWD, folder.c_str());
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

}  // namespace platform
