// The file system of the tests and of the benchmark's simulated share: a view
// of a real folder through FUSE (libfuse 3, low-level API) that can be slow,
// hang, fail and be written through, each chosen by option:
//
//   testfs SOURCE MOUNTPOINT [--delay-ms MS] [--readdirplus] [--kinds]
//          [--cache-s S] [--threads N] [--intr]
//          [--eio NAME]... [--eacces NAME]... [--delay NAME:MS]...
//          [--hang-read NAME]... [--hang-open NAME]... [--hang-open-at NAME:N]...
//          [--release FILE] [--hung FILE]
//          [--writable] [--write-delay-ms MS] [-o FUSE_OPTIONS]...
//
// How the view answers:
// --delay-ms MS: every lookup, getattr, opendir, readdir and readdirplus
//   waits MS milliseconds (default 0) before it is answered, as a server a
//   network away does. The wait is not cut short.
// --readdirplus: listings hand each entry's attributes with its name, always
//   (not only when the kernel guesses they will be wanted), as SMB's
//   directory queries do; without it (the default) every entry's status is a
//   request of its own.
// --kinds: plain listings give each entry's kind (its d_type); by default
//   they give none, so a reader asks each entry's status itself.
// --cache-s S: how long the kernel may keep an entry and its attributes
//   (default 0: nothing is kept, so a fault shows at every call; the Linux
//   SMB client keeps them 1 s). Listings are never kept.
// --threads N: the most requests served at once (default 64); every thread
//   stays once started, so no start is paid per request, and a hung request
//   holds up no other.
// --intr: a hung or slowed request whose caller is interrupted by any signal
//   answers EINTR, as a share mounted "intr" does. Without it only a caller
//   that is being killed (its process ends) is let go, at once: a signal the
//   caller handles does not end the wait, as on a real share. Either way an
//   ending process is never held in the kernel by a request that would not
//   be answered.
//
// Faults, on entries chosen by name (the last part of a path):
// --eio NAME: looking NAME up and asking its status fail with EIO; it is
//   still listed, as a share lists a file it cannot describe.
// --eacces NAME: the same with EACCES, as a share whose rights withhold one
//   file's attributes from this user.
// --delay NAME:MS: looking NAME up and asking its status take MS
//   milliseconds, or until the file of --release exists.
// --hang-read NAME: reading the folder NAME does not answer.
// --hang-open NAME: opening the folder NAME does not answer.
// --hang-open-at NAME:N: the N-th opening (counted from 1, folders and files
//   alike) of an entry named NAME does not answer; the openings before and
//   after it do. Given more than once, each N hangs.
// A hang waits until the file of --release exists (a path outside the mount;
// the request then fails with EIO) or the file system ends (unmounted, or
// this program sent SIGINT or SIGTERM), or until its caller is let go (see
// --intr). Whenever a wait begins, the file of --hung is made, so a test
// knows a reader is stuck.
//
// Writing:
// --writable: the view is writable through to SOURCE: create, open for
//   writing, write, truncate, chmod, chown, times, rename (with its flags),
//   unlink, rmdir, mkdir, link, symlink, mknod (FIFOs, devices), fsync,
//   fallocate and the extended attributes (POSIX ACLs included, which the
//   kernel then enforces). The kernel checks every access against the
//   entries' modes as on a real file system (default_permissions), and, run
//   as root, lets every user in (allow_other), so that a test can act as
//   another user (setpriv). What a user makes belongs to that user (and to
//   the folder's group in a set-group-ID folder). Without it the view is
//   read-only.
// --write-delay-ms MS: every request that changes something (write, create,
//   an opening that truncates, mknod, mkdir, symlink, link, unlink, rmdir,
//   rename, setattr, fsync, fallocate, setxattr, removexattr) waits MS
//   milliseconds first, as a slow share does, and makes the file of --hung
//   as it begins; the caller is let go as from a hang (--intr), and the
//   request then changes nothing.
// -o FUSE_OPTIONS: more mount options.
//
// One source file system is served (inode numbers are the view's own). Runs
// in the foreground until unmounted (fusermount3 -u MOUNTPOINT) or sent
// SIGINT or SIGTERM, and then prints on standard error how many requests of
// each kind it served ("testfs: served ...").
#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// The N-th openings of a name that hang, and how many there were.
struct OpeningHang {
  std::set<unsigned long> at;
  std::atomic<unsigned long> seen{0};
};

struct Settings {
  double delayMs = 0;
  bool readdirplus = false;
  bool kinds = false;
  double cacheS = 0;
  unsigned threads = 64;
  bool intr = false;
  std::set<std::string> eio, eacces, hangRead, hangOpen;
  std::map<std::string, long> delays;  // milliseconds
  std::map<std::string, OpeningHang> hangOpenAt;
  std::string releaseFile, hungFile;
  bool writable = false;
  long writeDelayMs = 0;
  std::string mountOptions;
} settings;

int sourceFd = -1;
std::string sourcePath;  // absolute, for the calls that take no folder
fuse_session* session = nullptr;

// Requests served, by kind, reported when the file system ends.
enum Kind { kLookup, kGetattr, kOpendir, kReaddir, kReaddirplus, kChange, kKinds };
const char* const kKindNames[kKinds] = {"lookup", "getattr", "opendir", "readdir", "readdirplus", "change"};
std::atomic<unsigned long> served[kKinds];

// The step of every wait that looks at its ending conditions.
constexpr long kPollMs = 10;

void SleepMs(long ms) {
  timespec left{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// The wait of --delay-ms before a request of `kind` is answered.
void Delay(Kind kind) {
  served[kind].fetch_add(1, std::memory_order_relaxed);
  if (settings.delayMs <= 0) return;
  const long ns = long(settings.delayMs * 1e6);
  timespec left{ns / 1000000000, ns % 1000000000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// True when the thread that made the request is being killed (a SIGKILL
// pending, as when its process ends) or gone.
bool CallerDying(pid_t caller) {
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

// True when the kernel gave the request up and its caller is let go: any
// interrupt with --intr, else only one for a caller that is being killed.
bool GivenUp(fuse_req_t req) {
  return fuse_req_interrupted(req) && (settings.intr || CallerDying(fuse_req_ctx(req)->pid));
}

// Makes the file of --hung: a request waits.
void MarkWaiting() {
  if (settings.hungFile.empty()) return;
  const int fd = open(settings.hungFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}

bool Released() { return !settings.releaseFile.empty() && access(settings.releaseFile.c_str(), F_OK) == 0; }

// A request that does not answer: 0 never; -EIO once released or once the
// file system ends, -EINTR when its caller is let go.
int Hang(fuse_req_t req) {
  MarkWaiting();
  while (!fuse_session_exited(session)) {
    if (Released()) break;
    if (GivenUp(req)) return -EINTR;
    SleepMs(kPollMs);
  }
  return -EIO;
}

// Waits `ms`, less when `released` says so or the file system ends: 0, or
// -EINTR when the caller is let go.
int Wait(fuse_req_t req, long ms, bool released) {
  for (long left = ms; left > 0 && !fuse_session_exited(session); left -= kPollMs) {
    if (released && Released()) break;
    if (GivenUp(req)) return -EINTR;
    SleepMs(left < kPollMs ? left : kPollMs);
  }
  return 0;
}

// The wait of --write-delay-ms before a request that changes something: 0,
// or -EINTR when the caller is let go (nothing is changed then).
int WriteDelay(fuse_req_t req) {
  served[kChange].fetch_add(1, std::memory_order_relaxed);
  if (settings.writeDelayMs <= 0) return 0;
  MarkWaiting();
  return Wait(req, settings.writeDelayMs, false);
}

std::string LastName(const std::string& path) {
  if (path == ".") return std::string();
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The faults of --delay, --eio and --eacces on asking the status of `name`:
// 0 or an error to answer.
int StatusFault(fuse_req_t req, const std::string& name) {
  if (!settings.delays.empty()) {
    const auto delay = settings.delays.find(name);
    if (delay != settings.delays.end())
      if (const int error = Wait(req, delay->second, true)) return error;
  }
  return settings.eio.count(name) ? -EIO : settings.eacces.count(name) ? -EACCES : 0;
}

// The hangs of an opening of `name` (a folder when `folder`): 0 or an error
// to answer once the hang ends.
int OpeningFault(fuse_req_t req, const std::string& name, bool folder) {
  if (folder && settings.hangOpen.count(name)) return Hang(req);
  if (!settings.hangOpenAt.empty()) {
    const auto hang = settings.hangOpenAt.find(name);
    if (hang != settings.hangOpenAt.end()) {
      const unsigned long nth = hang->second.seen.fetch_add(1) + 1;
      if (hang->second.at.count(nth)) return Hang(req);
    }
  }
  return 0;
}

// Inode n of the mount is paths[n - 1], a path relative to the source ("."
// for the root), the name it was last found under; "" once that name is
// gone. Inodes are never forgotten while the file system runs; one whose
// source file is gone leaves inodeOfSource, so that a new file given the
// same source inode number is a new inode of the mount.
std::shared_mutex inodesLock;
std::vector<std::string> paths;
std::unordered_map<ino_t, fuse_ino_t> inodeOfSource;

bool PathOf(fuse_ino_t ino, std::string& path) {
  std::shared_lock<std::shared_mutex> hold(inodesLock);
  if (ino == 0 || ino > paths.size() || paths[ino - 1].empty()) return false;
  path = paths[ino - 1];
  return true;
}

// The path of `name` in folder `parent`: 0, or an errno value.
int ChildPath(fuse_ino_t parent, const char* name, std::string& path) {
  if (!*name || std::strchr(name, '/') || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
    return EINVAL;
  if (!PathOf(parent, path)) return ENOENT;
  path = path == "." ? std::string(name) : path + '/' + name;
  return 0;
}

// The entry of `path`, whose status is `st`: its inode of the mount, found
// under this name now.
void Enter(std::string path, const struct stat& st, fuse_entry_param& e) {
  std::memset(&e, 0, sizeof e);
  e.attr = st;
  {
    std::unique_lock<std::shared_mutex> hold(inodesLock);
    const auto added = inodeOfSource.try_emplace(st.st_ino, fuse_ino_t(paths.size() + 1));
    if (added.second) paths.push_back(std::move(path));
    else if (paths[added.first->second - 1] != path) paths[added.first->second - 1] = std::move(path);
    e.ino = added.first->second;
  }
  e.attr.st_ino = e.ino;
  e.attr_timeout = e.entry_timeout = settings.cacheS;
}

// Looks `path` up: 0 and the entry, or an errno value.
int LookUpPath(const std::string& path, fuse_entry_param& e) {
  struct stat st;
  if (fstatat(sourceFd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  Enter(path, st, e);
  return 0;
}

// The name `path` is gone from the source (unlinked, or replaced by a
// rename), whose status was `st` before.
void Gone(const std::string& path, const struct stat& st) {
  std::unique_lock<std::shared_mutex> hold(inodesLock);
  const auto found = inodeOfSource.find(st.st_ino);
  if (found == inodeOfSource.end()) return;
  std::string& known = paths[found->second - 1];
  if (known == path) known.clear();
  if (S_ISDIR(st.st_mode) || st.st_nlink <= 1) inodeOfSource.erase(found);
}

// After a rename of `from` to `to` (or their exchange): the paths of the
// entries under them.
void Moved(const std::string& from, const std::string& to, bool exchanged) {
  const auto under = [](const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
  };
  std::unique_lock<std::shared_mutex> hold(inodesLock);
  for (std::string& path : paths) {
    if (path == from || under(path, from)) path = to + path.substr(from.size());
    else if (exchanged && (path == to || under(path, to))) path = from + path.substr(to.size());
  }
}

void ReplyEntryOf(fuse_req_t req, const std::string& path) {
  fuse_entry_param e;
  const int error = LookUpPath(path, e);
  if (error) fuse_reply_err(req, error);
  else fuse_reply_entry(req, &e);
}

void OnLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  Delay(kLookup);
  if (const int fault = StatusFault(req, name)) return void(fuse_reply_err(req, -fault));
  std::string path;
  if (const int error = ChildPath(parent, name, path)) return void(fuse_reply_err(req, error));
  ReplyEntryOf(req, path);
}

void OnGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  Delay(kGetattr);
  std::string path;
  const bool named = PathOf(ino, path);
  if (named)
    if (const int fault = StatusFault(req, LastName(path))) return void(fuse_reply_err(req, -fault));
  struct stat st;
  if (fi) {
    if (fstat(int(fi->fh), &st) != 0) return void(fuse_reply_err(req, errno));
  } else {
    if (!named) return void(fuse_reply_err(req, ENOENT));
    if (fstatat(sourceFd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return void(fuse_reply_err(req, errno));
  }
  st.st_ino = ino;
  fuse_reply_attr(req, &st, settings.cacheS);
}

void OnReadlink(fuse_req_t req, fuse_ino_t ino) {
  std::string path;
  if (!PathOf(ino, path)) return void(fuse_reply_err(req, ENOENT));
  char target[PATH_MAX + 1];
  const ssize_t n = readlinkat(sourceFd, path.c_str(), target, sizeof target - 1);
  if (n < 0) return void(fuse_reply_err(req, errno));
  target[n] = '\0';
  fuse_reply_readlink(req, target);
}

// An open folder: its stream, and an entry read but not yet handed over
// (it did not fit into the last reply).
struct Folder {
  DIR* dir;
  dirent* pending = nullptr;
  off_t offset = 0;
};

void OnOpendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  Delay(kOpendir);
  std::string path;
  if (!PathOf(ino, path)) return void(fuse_reply_err(req, ENOENT));
  if (const int fault = OpeningFault(req, LastName(path), true)) return void(fuse_reply_err(req, -fault));
  const int fd = openat(sourceFd, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return void(fuse_reply_err(req, errno));
  DIR* dir = fdopendir(fd);
  if (!dir) {
    const int error = errno;
    close(fd);
    return void(fuse_reply_err(req, error));
  }
  Folder* folder = new Folder{dir};
  fi->fh = reinterpret_cast<uint64_t>(folder);
  if (fuse_reply_open(req, fi) != 0) {
    closedir(dir);
    delete folder;
  }
}

void ReadFolder(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info* fi, bool plus) {
  Delay(plus ? kReaddirplus : kReaddir);
  if (!settings.hangRead.empty()) {
    std::string path;
    if (PathOf(ino, path) && settings.hangRead.count(LastName(path))) return void(fuse_reply_err(req, -Hang(req)));
  }
  const bool statusFaults = !settings.eio.empty() || !settings.eacces.empty() || !settings.delays.empty();
  Folder& folder = *reinterpret_cast<Folder*>(fi->fh);
  if (offset != folder.offset) {
    seekdir(folder.dir, offset);
    folder.pending = nullptr;
    folder.offset = offset;
  }
  std::vector<char> buf(size);
  size_t used = 0;
  for (;;) {
    if (!folder.pending) {
      errno = 0;
      folder.pending = readdir(folder.dir);
      if (!folder.pending) {
        if (errno && used == 0) return void(fuse_reply_err(req, errno));
        break;
      }
    }
    const dirent& d = *folder.pending;
    size_t entrySize;
    if (plus) {
      fuse_entry_param e;
      const bool dots = std::strcmp(d.d_name, ".") == 0 || std::strcmp(d.d_name, "..") == 0;
      if (dots || (statusFaults && StatusFault(req, d.d_name) != 0)) {
        // No inode of the mount: the kernel makes no entry of it, and an
        // entry whose status fails is looked up (and fails) by itself.
        std::memset(&e, 0, sizeof e);
        e.attr.st_ino = d.d_ino;
        e.attr.st_mode = mode_t(d.d_type) << 12;
      } else {
        std::string path;
        if (ChildPath(ino, d.d_name, path) != 0 || LookUpPath(path, e) != 0) {
          folder.pending = nullptr;  // vanished since it was read
          continue;
        }
      }
      entrySize = fuse_add_direntry_plus(req, buf.data() + used, size - used, d.d_name, &e, d.d_off);
    } else {
      struct stat st;
      std::memset(&st, 0, sizeof st);
      if (settings.kinds) {
        st.st_ino = d.d_ino;
        st.st_mode = mode_t(d.d_type) << 12;
      } else {
        st.st_ino = 0xffffffff;  // unknown, as the kind
      }
      entrySize = fuse_add_direntry(req, buf.data() + used, size - used, d.d_name, &st, d.d_off);
    }
    if (entrySize > size - used) break;  // kept for the next request
    used += entrySize;
    folder.offset = d.d_off;
    folder.pending = nullptr;
  }
  fuse_reply_buf(req, buf.data(), used);
}

void OnReaddir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info* fi) {
  ReadFolder(req, ino, size, offset, fi, false);
}

void OnReaddirplus(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info* fi) {
  ReadFolder(req, ino, size, offset, fi, true);
}

void OnReleasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  Folder* folder = reinterpret_cast<Folder*>(fi->fh);
  closedir(folder->dir);
  delete folder;
  fuse_reply_err(req, 0);
}

void OnFsyncdir(fuse_req_t req, fuse_ino_t, int datasync, fuse_file_info* fi) {
  if (const int error = WriteDelay(req)) return void(fuse_reply_err(req, -error));
  const int fd = dirfd(reinterpret_cast<Folder*>(fi->fh)->dir);
  fuse_reply_err(req, (datasync ? fdatasync(fd) : fsync(fd)) == 0 ? 0 : errno);
}

void OnOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  if (!settings.writable && (fi->flags & O_ACCMODE) != O_RDONLY) return void(fuse_reply_err(req, EROFS));
  std::string path;
  if (!PathOf(ino, path)) return void(fuse_reply_err(req, ENOENT));
  if (const int fault = OpeningFault(req, LastName(path), false)) return void(fuse_reply_err(req, -fault));
  if (settings.writable && (fi->flags & O_TRUNC))
    if (const int error = WriteDelay(req)) return void(fuse_reply_err(req, -error));
  const int flags = (fi->flags & ~(O_CREAT | O_EXCL | O_NOCTTY)) | O_NOFOLLOW | O_CLOEXEC;
  const int fd = openat(sourceFd, path.c_str(), settings.writable ? flags : O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return void(fuse_reply_err(req, errno));
  fi->fh = uint64_t(fd);
  if (fuse_reply_open(req, fi) != 0) close(fd);
}

void OnRead(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info* fi) {
  std::vector<char> buf(size);
  const ssize_t n = pread(int(fi->fh), buf.data(), size, offset);
  if (n < 0) return void(fuse_reply_err(req, errno));
  fuse_reply_buf(req, buf.data(), size_t(n));
}

void OnRelease(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  close(int(fi->fh));
  fuse_reply_err(req, 0);
}

void OnStatfs(fuse_req_t req, fuse_ino_t) {
  struct statvfs st;
  if (fstatvfs(sourceFd, &st) != 0) return void(fuse_reply_err(req, errno));
  fuse_reply_statfs(req, &st);
}

// ---------------------------------------------------------------------------
// Writing (--writable).

// Gives what the caller just made at `path` to the caller: its user, and its
// group unless the folder `parent` passes its own on (set-group-ID), which
// the source did already. 0, or an errno value (the entry is removed then).
int Own(fuse_req_t req, const std::string& parent, const std::string& path, bool folder) {
  const fuse_ctx* caller = fuse_req_ctx(req);
  struct stat above;
  if (fstatat(sourceFd, parent.c_str(), &above, 0) != 0) above.st_mode = 0;
  const gid_t group = (above.st_mode & S_ISGID) ? gid_t(-1) : caller->gid;
  if (caller->uid == geteuid() && (group == gid_t(-1) || group == getegid())) return 0;
  if (fchownat(sourceFd, path.c_str(), caller->uid, group, AT_SYMLINK_NOFOLLOW) == 0) return 0;
  const int error = errno;
  unlinkat(sourceFd, path.c_str(), folder ? AT_REMOVEDIR : 0);
  return error;
}

std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Makes `name` in `parent` with `make` (0 or an errno value), gives it to
// the caller and answers its entry.
template <typename Make>
void MakeEntry(fuse_req_t req, fuse_ino_t parent, const char* name, bool folder, Make make) {
  if (const int error = WriteDelay(req)) return void(fuse_reply_err(req, -error));
  std::string path;
  if (const int error = ChildPath(parent, name, path)) return void(fuse_reply_err(req, error));
  if (const int error = make(path)) return void(fuse_reply_err(req, error));
  if (const int error = Own(req, ParentOf(path), path, folder)) return void(fuse_reply_err(req, error));
  ReplyEntryOf(req, path);
}

void OnMknod(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, dev_t rdev) {
  MakeEntry(req, parent, name, false,
            [&](const std::string& path) { return mknodat(sourceFd, path.c_str(), mode, rdev) == 0 ? 0 : errno; });
}

void OnMkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
  MakeEntry(req, parent, name, true,
            [&](const std::string& path) { return mkdirat(sourceFd, path.c_str(), mode) == 0 ? 0 : errno; });
}

void OnSymlink(fuse_req_t req, const char* target, fuse_ino_t parent, const char* name) {
  MakeEntry(req, parent, name, false,
            [&](const std::string& path) { return symlinkat(target, sourceFd, path.c_str()) == 0 ? 0 : errno; });
}

void OnLink(fuse_req_t req, fuse_ino_t ino, fuse_ino_t parent, const char* name) {
  if (const int error = WriteDelay(req)) return void(fuse_reply_err(req, -error));
  std::string from, to;
  if (!PathOf(ino, from)) return void(fuse_reply_err(req, ENOENT));
  if (const int error = ChildPath(parent, name, to)) return void(fuse_reply_err(req, error));
  if (linkat(sourceFd, from.c_str(), sourceFd, to.c_str(), 0) != 0) return void(fuse_reply_err(req, errno));
  ReplyEntryOf(req, to);
}

void Remove(fuse_req_t req, fuse_ino_t parent, const char* name, int flags) {
  if (const int error = WriteDelay(req)) return void(fuse_reply_err(req, -error));
  std::string path;
  if (const int error = ChildPath(parent, name, path)) return void(fuse_reply_err(req, error));
  struct stat st;
  if (fstatat(sourceFd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return void(fuse_reply_err(req, errno));
  if (unlinkat(sourceFd, path.c_str(), flags) != 0) return void(fuse_reply_err(req, errno));
  Gone(path, st);
  fuse_reply_err(req, 0);
}

void OnUnlink(fuse_req_t req, fuse_ino_t parent, const char* name) { Remove(req, parent, name, 0); }

void OnRmdir(fuse_req_t req, fuse_ino_t parent, const char* name) { Remove(req, parent, name, AT_REMOVEDIR); }

void OnRename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newparent, const char* newname,
              unsigned int flags) {
  if (const int error = WriteDelay(req)) return void(fuse_reply_err(req, -error));
  std::string from, to;
  if (const int error = ChildPath(parent, name, from)) return void(fuse_reply_err(req, error));
  if (const int error = ChildPath(newparent, newname, to)) return void(fuse_reply_err(req, error));
  struct stat moved, replaced;
  if (fstatat(sourceFd, from.c_str(), &moved, AT_SYMLINK_NOFOLLOW) != 0) return void(fuse_reply_err(req, errno));
  const bool replacing = fstatat(sourceFd, to.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) == 0;
  if (renameat2(sourceFd, from.c_str(), sourceFd, to.c_str(), flags) != 0) return void(fuse_reply_err(req, errno));
  const bool exchanged = (flags & RENAME_EXCHANGE) != 0;
  // Two names of one file: a rename between them changes nothing.
  if (!(replacing && replaced.st_ino == moved.st_ino)) {
    if (replacing && !exchanged) Gone(to, replaced);
    Moved(from, to, exchanged);
  }
  fuse_reply_err(req, 0);
}

void OnSetattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int to_set, fuse_file_info* fi) {
  if (const int error = WriteDelay(req)) return void(fuse_reply_err(req, -error));
  std::string path;
  const bool named = PathOf(ino, path);
  if (!fi && !named) return void(fuse_reply_err(req, ENOENT));
  const int fd = fi ? int(fi->fh) : -1;
  const char* at = named ? path.c_str() : "";
  int failed = 0;
  if (to_set & FUSE_SET_ATTR_MODE)
    failed = (fd >= 0 ? fchmod(fd, attr->st_mode) : fchmodat(sourceFd, at, attr->st_mode, 0)) == 0 ? 0 : errno;
  if (!failed && (to_set & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID))) {
    const uid_t user = (to_set & FUSE_SET_ATTR_UID) ? attr->st_uid : uid_t(-1);
    const gid_t group = (to_set & FUSE_SET_ATTR_GID) ? attr->st_gid : gid_t(-1);
    failed = (fd >= 0 ? fchown(fd, user, group) : fchownat(sourceFd, at, user, group, AT_SYMLINK_NOFOLLOW)) == 0
                 ? 0
                 : errno;
  }
  if (!failed && (to_set & FUSE_SET_ATTR_SIZE)) {
    if (fd >= 0) {
      failed = ftruncate(fd, attr->st_size) == 0 ? 0 : errno;
    } else {
      const int file = openat(sourceFd, at, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      failed = file < 0 ? errno : ftruncate(file, attr->st_size) == 0 ? 0 : errno;
      if (file >= 0) close(file);
    }
  }
  if (!failed && (to_set & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME))) {
    timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    if (to_set & FUSE_SET_ATTR_ATIME_NOW) times[0].tv_nsec = UTIME_NOW;
    else if (to_set & FUSE_SET_ATTR_ATIME) times[0] = attr->st_atim;
    if (to_set & FUSE_SET_ATTR_MTIME_NOW) times[1].tv_nsec = UTIME_NOW;
    else if (to_set & FUSE_SET_ATTR_MTIME) times[1] = attr->st_mtim;
    failed = (fd >= 0 ? futimens(fd, times) : utimensat(sourceFd, at, times, AT_SYMLINK_NOFOLLOW)) == 0 ? 0 : errno;
  }
  if (failed) return void(fuse_reply_err(req, failed));
  struct stat st;
  if ((fd >= 0 ? fstat(fd, &st) : fstatat(sourceFd, at, &st, AT_SYMLINK_NOFOLLOW)) != 0)
    return void(fuse_reply_err(req, errno));
  st.st_ino = ino;
  fuse_reply_attr(req, &st, settings.cacheS);
}

void OnCreate(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, fuse_file_info* fi) {
  if (const int error = WriteDelay(req)) return void(fuse_reply_err(req, -error));
  std::string path;
  if (const int error = ChildPath(parent, name, path)) return void(fuse_reply_err(req, error));
  const int flags = (fi->flags & ~O_NOCTTY) | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  // Made here, or there already (made meanwhile by another): only what is
  // made here is given to the caller.
  bool made = true;
  int fd = openat(sourceFd, path.c_str(), flags | O_EXCL, mode);
  if (fd < 0 && errno == EEXIST && !(fi->flags & O_EXCL)) {
    made = false;
    fd = openat(sourceFd, path.c_str(), flags & ~O_CREAT);
  }
  if (fd < 0) return void(fuse_reply_err(req, errno));
  if (made)
    if (const int error = Own(req, ParentOf(path), path, false)) {
      close(fd);
      return void(fuse_reply_err(req, error));
    }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    close(fd);
    return void(fuse_reply_err(req, error));
  }
  fuse_entry_param e;
  Enter(path, st, e);
  fi->fh = uint64_t(fd);
  if (fuse_reply_create(req, &e, fi) != 0) close(fd);
}

void OnWrite(fuse_req_t req, fuse_ino_t, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  if (const int error = WriteDelay(req)) return void(fuse_reply_err(req, -error));
  const ssize_t n = pwrite(int(fi->fh), buf, size, offset);
  if (n < 0) return void(fuse_reply_err(req, errno));
  fuse_reply_write(req, size_t(n));
}

void OnFsync(fuse_req_t req, fuse_ino_t, int datasync, fuse_file_info* fi) {
  if (const int error = WriteDelay(req)) return void(fuse_reply_err(req, -error));
  const int fd = int(fi->fh);
  fuse_reply_err(req, (datasync ? fdatasync(fd) : fsync(fd)) == 0 ? 0 : errno);
}

void OnFallocate(fuse_req_t req, fuse_ino_t, int mode, off_t offset, off_t length, fuse_file_info* fi) {
  if (const int error = WriteDelay(req)) return void(fuse_reply_err(req, -error));
  fuse_reply_err(req, fallocate(int(fi->fh), mode, offset, length) == 0 ? 0 : errno);
}

// The extended attributes, by the source's full path (the calls take no
// folder), never through a link.
bool FullPathOf(fuse_ino_t ino, std::string& full) {
  std::string path;
  if (!PathOf(ino, path)) return false;
  full = path == "." ? sourcePath : sourcePath + '/' + path;
  return true;
}

// Answers a size asked for (`size` 0) or the bytes that `get` gives.
template <typename Get>
void ReplyBytes(fuse_req_t req, size_t size, Get get) {
  if (size == 0) {
    const ssize_t n = get(nullptr, 0);
    return void(n < 0 ? fuse_reply_err(req, errno) : fuse_reply_xattr(req, size_t(n)));
  }
  std::vector<char> buf(size);
  const ssize_t n = get(buf.data(), size);
  if (n < 0) return void(fuse_reply_err(req, errno));
  fuse_reply_buf(req, buf.data(), size_t(n));
}

void OnGetxattr(fuse_req_t req, fuse_ino_t ino, const char* name, size_t size) {
  std::string full;
  if (!FullPathOf(ino, full)) return void(fuse_reply_err(req, ENOENT));
  ReplyBytes(req, size, [&](char* buf, size_t n) { return lgetxattr(full.c_str(), name, buf, n); });
}

void OnListxattr(fuse_req_t req, fuse_ino_t ino, size_t size) {
  std::string full;
  if (!FullPathOf(ino, full)) return void(fuse_reply_err(req, ENOENT));
  ReplyBytes(req, size, [&](char* buf, size_t n) { return llistxattr(full.c_str(), buf, n); });
}

void OnSetxattr(fuse_req_t req, fuse_ino_t ino, const char* name, const char* value, size_t size, int flags) {
  if (const int error = WriteDelay(req)) return void(fuse_reply_err(req, -error));
  std::string full;
  if (!FullPathOf(ino, full)) return void(fuse_reply_err(req, ENOENT));
  fuse_reply_err(req, lsetxattr(full.c_str(), name, value, size, flags) == 0 ? 0 : errno);
}

void OnRemovexattr(fuse_req_t req, fuse_ino_t ino, const char* name) {
  if (const int error = WriteDelay(req)) return void(fuse_reply_err(req, -error));
  std::string full;
  if (!FullPathOf(ino, full)) return void(fuse_reply_err(req, ENOENT));
  fuse_reply_err(req, lremovexattr(full.c_str(), name) == 0 ? 0 : errno);
}

void OnInit(void*, fuse_conn_info* conn) {
  // Readdirplus on every listing, not only when the kernel guesses that the
  // attributes will be wanted: each run pays the same.
  if (settings.readdirplus) conn->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
  else conn->want &= ~(FUSE_CAP_READDIRPLUS | FUSE_CAP_READDIRPLUS_AUTO);
  // Every write a request of its own, when it is made.
  conn->want &= ~FUSE_CAP_WRITEBACK_CACHE;
  if (settings.writable && (conn->capable & FUSE_CAP_POSIX_ACL)) conn->want |= FUSE_CAP_POSIX_ACL;
}

// ---------------------------------------------------------------------------

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: testfs SOURCE MOUNTPOINT [--delay-ms MS] [--readdirplus] [--kinds] [--cache-s S]\n"
               "              [--threads N] [--intr] [--eio NAME]... [--eacces NAME]... [--delay NAME:MS]...\n"
               "              [--hang-read NAME]... [--hang-open NAME]... [--hang-open-at NAME:N]...\n"
               "              [--release FILE] [--hung FILE] [--writable] [--write-delay-ms MS]\n"
               "              [-o FUSE_OPTIONS]...\n");
  std::exit(2);
}

// `path` from the current folder of the start.
std::string Absolute(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char* cwd = getcwd(nullptr, 0);
  const std::string full = cwd ? std::string(cwd) + '/' + path : path;
  std::free(cwd);
  return full;
}

// NAME:NUMBER into its two parts; false when it is not that.
bool NameAndNumber(const std::string& value, std::string& name, long& number) {
  const size_t colon = value.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == value.size()) return false;
  char* end = nullptr;
  number = std::strtol(value.c_str() + colon + 1, &end, 10);
  if (*end || number < 0) return false;
  name = value.substr(0, colon);
  return true;
}

double NonNegative(const char* text) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (*end || end == text || !(value >= 0)) Usage();
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    std::string name;
    long number;
    if (arg == "--delay-ms" && hasValue) settings.delayMs = NonNegative(argv[++i]);
    else if (arg == "--readdirplus") settings.readdirplus = true;
    else if (arg == "--kinds") settings.kinds = true;
    else if (arg == "--cache-s" && hasValue) settings.cacheS = NonNegative(argv[++i]);
    else if (arg == "--threads" && hasValue) settings.threads = unsigned(NonNegative(argv[++i]));
    else if (arg == "--intr") settings.intr = true;
    else if (arg == "--eio" && hasValue) settings.eio.insert(argv[++i]);
    else if (arg == "--eacces" && hasValue) settings.eacces.insert(argv[++i]);
    else if (arg == "--hang-read" && hasValue) settings.hangRead.insert(argv[++i]);
    else if (arg == "--hang-open" && hasValue) settings.hangOpen.insert(argv[++i]);
    else if (arg == "--release" && hasValue) settings.releaseFile = Absolute(argv[++i]);
    else if (arg == "--hung" && hasValue) settings.hungFile = Absolute(argv[++i]);
    else if (arg == "--writable") settings.writable = true;
    else if (arg == "--write-delay-ms" && hasValue) settings.writeDelayMs = long(NonNegative(argv[++i]));
    else if (arg == "-o" && hasValue) settings.mountOptions += std::string(",") + argv[++i];
    else if (arg == "--delay" && hasValue) {
      if (!NameAndNumber(argv[++i], name, number)) Usage();
      settings.delays[name] = number;
    } else if (arg == "--hang-open-at" && hasValue) {
      if (!NameAndNumber(argv[++i], name, number) || number == 0) Usage();
      settings.hangOpenAt[name].at.insert((unsigned long)number);
    } else if (arg.size() > 1 && arg[0] == '-') Usage();
    else positional.push_back(argv[i]);
  }
  if (positional.size() != 2 || settings.threads == 0) Usage();
  const char* source = positional[0];
  const char* mountpoint = positional[1];

  sourceFd = open(source, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  char* real = realpath(source, nullptr);
  if (sourceFd < 0 || fstat(sourceFd, &st) != 0 || !real) {
    std::perror(source);
    return 1;
  }
  sourcePath = real;
  std::free(real);
  paths.push_back(".");
  inodeOfSource.emplace(st.st_ino, FUSE_ROOT_ID);
  // Modes made here are the caller's, already masked by the caller's umask.
  umask(0);

  fuse_lowlevel_ops ops;
  std::memset(&ops, 0, sizeof ops);
  ops.init = OnInit;
  ops.lookup = OnLookup;
  ops.getattr = OnGetattr;
  ops.readlink = OnReadlink;
  ops.opendir = OnOpendir;
  ops.readdir = OnReaddir;
  // Without the operation libfuse does not offer readdirplus to the kernel.
  if (settings.readdirplus) ops.readdirplus = OnReaddirplus;
  ops.releasedir = OnReleasedir;
  ops.open = OnOpen;
  ops.read = OnRead;
  ops.release = OnRelease;
  ops.statfs = OnStatfs;
  std::string mountOptions = "fsname=testfs,subtype=testfs";
  if (settings.writable) {
    ops.setattr = OnSetattr;
    ops.mknod = OnMknod;
    ops.mkdir = OnMkdir;
    ops.symlink = OnSymlink;
    ops.link = OnLink;
    ops.unlink = OnUnlink;
    ops.rmdir = OnRmdir;
    ops.rename = OnRename;
    ops.create = OnCreate;
    ops.write = OnWrite;
    ops.fsync = OnFsync;
    ops.fsyncdir = OnFsyncdir;
    ops.fallocate = OnFallocate;
    ops.getxattr = OnGetxattr;
    ops.listxattr = OnListxattr;
    ops.setxattr = OnSetxattr;
    ops.removexattr = OnRemovexattr;
    mountOptions += ",default_permissions";
    if (geteuid() == 0) mountOptions += ",allow_other";
  } else {
    mountOptions += ",ro";
  }
  mountOptions += settings.mountOptions;

  char name[] = "testfs";
  char dashO[] = "-o";
  char* fuseArgv[] = {name, dashO, &mountOptions[0], nullptr};
  fuse_args args = FUSE_ARGS_INIT(3, fuseArgv);
  session = fuse_session_new(&args, &ops, sizeof ops, nullptr);
  if (!session) return 1;
  int status = 1;
  if (fuse_set_signal_handlers(session) == 0) {
    if (fuse_session_mount(session, mountpoint) == 0) {
      std::fprintf(stderr, "testfs: %s on %s, %.3g ms a request, readdirplus %s, %s, %u threads\n", source,
                   mountpoint, settings.delayMs, settings.readdirplus ? "on" : "off",
                   settings.writable ? "writable" : "read-only", settings.threads);
      fuse_loop_config* loop = fuse_loop_cfg_create();
      fuse_loop_cfg_set_max_threads(loop, settings.threads);
      // Every thread stays once started: no thread start is paid per request.
      fuse_loop_cfg_set_idle_threads(loop, settings.threads);
      status = fuse_session_loop_mt(session, loop) == 0 ? 0 : 1;
      fuse_loop_cfg_destroy(loop);
      fuse_session_unmount(session);
      std::fprintf(stderr, "testfs: served");
      for (int kind = 0; kind < kKinds; ++kind)
        std::fprintf(stderr, "%s %lu %s", kind ? "," : "", served[kind].load(), kKindNames[kind]);
      std::fprintf(stderr, "\n");
    }
    fuse_remove_signal_handlers(session);
  }
  fuse_session_destroy(session);
  return status;
}
