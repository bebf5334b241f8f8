// A file system for fault tests: a read-only view of a real folder through
// FUSE, with faults on entries chosen by name (the last part of a path):
//
//   faultfs SOURCE MOUNTPOINT [--eio NAME]... [--hang NAME]... [--hang-open NAME]...
//           [--release FILE] [--hung FILE] [--delay NAME:MS]... [FUSE OPTION...]
//
// --eio NAME: looking NAME up and asking its status fail with EIO; it is
// still listed, as a share lists a file it cannot describe.
// --hang NAME: reading the folder NAME does not answer; --hang-open NAME:
// opening it does not. Either waits until the file FILE of --release exists
// (a path outside the mount) or the file system ends (unmounted, or this
// program sent SIGINT or SIGTERM). Whenever a wait begins, the file of
// --hung is made, so a test knows a reader is stuck.
// --delay NAME:MS: looking NAME up and asking its status take MS
// milliseconds, or until the file of --release exists.
//
// Entries are listed without their status (no readdirplus, no kind), so a
// reader asks each one's status by itself, and nothing is cached: a fault
// shows at every call. Runs in the foreground until unmounted; requests
// are served by several threads, so a hung one holds up no other. A hung
// request whose caller is being killed (its process ends) answers EINTR at
// once, as a share client lets go of a killed caller: without that, the
// kernel would hold the ending process until the answer, whatever the
// program did. A signal the caller handles does not end the wait.
#define FUSE_USE_VERSION 31
#include <fuse.h>
#include <fuse_lowlevel.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

int sourceFd = -1;
std::set<std::string> eioNames, hangNames, hangOpenNames;
std::map<std::string, long> delays;  // milliseconds
std::string releaseFile, hungFile;

// "" for the root, else the path relative to the source.
std::string Relative(const char* path) {
  while (*path == '/') ++path;
  return *path ? std::string(path) : std::string(".");
}

// `path` from the current directory of the start: the file system runs
// from the root folder.
std::string Absolute(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char* cwd = getcwd(nullptr, 0);
  const std::string full = cwd ? std::string(cwd) + '/' + path : path;
  std::free(cwd);
  return full;
}

std::string LastName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? std::string(slash + 1) : std::string(path);
}

void SleepMs(long ms) {
  timespec left{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// True when the thread that made the request is being killed (a SIGKILL
// pending, as when its process ends) or gone.
bool CallerDying() {
  const pid_t caller = fuse_get_context()->pid;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", int(caller));
  FILE* status = std::fopen(path, "re");
  if (!status) return true;
  bool dying = false;
  char line[256];
  while (!dying && std::fgets(line, sizeof line, status)) {
    unsigned long long pending = 0;
    if (std::sscanf(line, "SigPnd: %llx", &pending) == 1 || std::sscanf(line, "ShdPnd: %llx", &pending) == 1)
      dying = (pending & (1ULL << (SIGKILL - 1))) != 0;
    else if (std::strncmp(line, "State:", 6) == 0)
      dying = std::strpbrk(line + 6, "ZX") != nullptr;
  }
  std::fclose(status);
  return dying;
}

// True when the kernel gave the request up for a caller that is being
// killed: as a share client lets go of a killed caller (a killable wait),
// but not of one that a signal it handles only interrupted.
bool GivenUp() { return fuse_interrupted() && CallerDying(); }

// Waits until the release file exists or the file system ends (EIO then),
// or until the request is given up (EINTR then), so that an ending process
// is not held in the kernel by a request that would never be answered.
int Hang() {
  if (!hungFile.empty()) {
    const int fd = open(hungFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
  }
  fuse_session* session = fuse_get_session(fuse_get_context()->fuse);
  while (!fuse_session_exited(session)) {
    if (!releaseFile.empty() && access(releaseFile.c_str(), F_OK) == 0) break;
    if (GivenUp()) return -EINTR;
    SleepMs(20);
  }
  return -EIO;
}

// The fault set for an entry's status, or 0. A delay, like a hang, ends
// early when the request is given up (EINTR), and when the release file
// exists.
int StatusFault(const char* path) {
  const std::string name = LastName(path);
  const auto delay = delays.find(name);
  if (delay != delays.end()) {
    fuse_session* session = fuse_get_session(fuse_get_context()->fuse);
    for (long left = delay->second; left > 0 && !fuse_session_exited(session); left -= 20) {
      if (!releaseFile.empty() && access(releaseFile.c_str(), F_OK) == 0) break;
      if (GivenUp()) return -EINTR;
      SleepMs(left < 20 ? left : 20);
    }
  }
  return eioNames.count(name) ? -EIO : 0;
}

void* Init(fuse_conn_info* conn, fuse_config* cfg) {
  conn->want &= ~unsigned(FUSE_CAP_READDIRPLUS | FUSE_CAP_READDIRPLUS_AUTO);
  cfg->entry_timeout = cfg->attr_timeout = cfg->negative_timeout = 0;
  // The kernel's interrupts reach a hung request (fuse_interrupted), by
  // the signal main() catches.
  cfg->intr = 1;
  cfg->intr_signal = SIGUSR1;
  return nullptr;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
  if (const int fault = StatusFault(path)) return fault;
  return fstatat(sourceFd, Relative(path).c_str(), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

int ReadLink(const char* path, char* buf, size_t size) {
  const ssize_t n = readlinkat(sourceFd, Relative(path).c_str(), buf, size - 1);
  if (n < 0) return -errno;
  buf[n] = '\0';
  return 0;
}

int OpenDir(const char* path, fuse_file_info* fi) {
  if (hangOpenNames.count(LastName(path))) return Hang();
  const int fd = openat(sourceFd, Relative(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    const int error = errno;
    close(fd);
    return -error;
  }
  fi->fh = reinterpret_cast<uint64_t>(dir);
  return 0;
}

int ReadDir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info* fi, fuse_readdir_flags) {
  if (hangNames.count(LastName(path))) return Hang();
  DIR* dir = reinterpret_cast<DIR*>(fi->fh);
  rewinddir(dir);
  // The whole folder in one answer (offset 0 for every entry).
  while (const dirent* de = readdir(dir)) {
    if (fill(buf, de->d_name, nullptr, 0, fuse_fill_dir_flags(0)) != 0) break;
  }
  return 0;
}

int ReleaseDir(const char*, fuse_file_info* fi) {
  closedir(reinterpret_cast<DIR*>(fi->fh));
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  const int fd = openat(sourceFd, Relative(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  fi->fh = uint64_t(fd);
  return 0;
}

int Read(const char*, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  const ssize_t n = pread(int(fi->fh), buf, size, offset);
  return n < 0 ? -errno : int(n);
}

int Release(const char*, fuse_file_info* fi) {
  close(int(fi->fh));
  return 0;
}

int StatFs(const char*, struct statvfs* st) { return fstatvfs(sourceFd, st) == 0 ? 0 : -errno; }

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: faultfs SOURCE MOUNTPOINT [--eio NAME]... [--hang NAME]... [--hang-open NAME]...\n"
               "               [--release FILE] [--hung FILE] [--delay NAME:MS]... [FUSE OPTION...]\n");
  std::exit(2);
}

}  // namespace

extern "C" void OnInterrupt(int) {}

int main(int argc, char** argv) {
  if (argc < 3) Usage();
  struct sigaction action{};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR1, &action, nullptr);
  sourceFd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (sourceFd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<char*> fuseArgs = {argv[0], argv[2], const_cast<char*>("-f"), const_cast<char*>("-o"),
                                 const_cast<char*>("ro,fsname=faultfs")};
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    const bool hasValue = i + 1 < argc;
    if (option == "--eio" && hasValue) {
      eioNames.insert(argv[++i]);
    } else if (option == "--hang" && hasValue) {
      hangNames.insert(argv[++i]);
    } else if (option == "--hang-open" && hasValue) {
      hangOpenNames.insert(argv[++i]);
    } else if (option == "--release" && hasValue) {
      releaseFile = Absolute(argv[++i]);
    } else if (option == "--hung" && hasValue) {
      hungFile = Absolute(argv[++i]);
    } else if (option == "--delay" && hasValue) {
      const std::string value = argv[++i];
      const size_t colon = value.rfind(':');
      if (colon == std::string::npos || colon == 0) Usage();
      delays[value.substr(0, colon)] = std::atol(value.c_str() + colon + 1);
    } else if (option.compare(0, 2, "--") == 0) {
      Usage();
    } else {
      fuseArgs.push_back(argv[i]);
    }
  }
  fuse_operations ops{};
  ops.init = Init;
  ops.getattr = GetAttr;
  ops.readlink = ReadLink;
  ops.opendir = OpenDir;
  ops.readdir = ReadDir;
  ops.releasedir = ReleaseDir;
  ops.open = Open;
  ops.read = Read;
  ops.release = Release;
  ops.statfs = StatFs;
  return fuse_main(int(fuseArgs.size()), fuseArgs.data(), &ops, nullptr);
}
