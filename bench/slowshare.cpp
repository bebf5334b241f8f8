// The simulated file server: a read-only view of a folder through FUSE that
// waits a set delay before it answers each lookup, getattr, opendir and
// readdir (readdirplus too, when offered), as a server a network away does.
// Requests are served by many threads at once (libfuse's multi-threaded
// loop), so a walker that reads several folders at a time gains as it would
// on a real share. Only what a walk needs is offered: no file contents, no
// links, and one source file system (inode numbers are its own).
//
//   slowshare SOURCE MOUNTPOINT [--delay-ms MS] [--no-readdirplus]
//                               [--threads N] [--cache-s S] [--hang NAME]
//
// --delay-ms: the wait per request (default 1). --no-readdirplus: plain
// readdir only, so every file's time costs a lookup of its own (default:
// readdirplus always, which hands each entry's attributes with the listing,
// as SMB's directory queries do). --threads: the most requests served at
// once (default 64). --cache-s: how long the kernel may keep an entry and its
// attributes (default 1, as the Linux SMB client's actimeo). --hang: every
// folder named NAME is a share that stopped answering: its opening never
// returns while the server runs. Runs in the
// foreground until unmounted (fusermount3 -u MOUNTPOINT) or sent SIGINT or
// SIGTERM.
#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct Settings {
  double delayMs = 1;
  bool readdirplus = true;
  unsigned threads = 64;
  double cacheS = 1;
  std::string hang;  // a folder name whose opening never answers
} settings;

int sourceFd = -1;

// Requests served, by kind, reported when the server ends.
enum Kind { kLookup, kGetattr, kOpendir, kReaddir, kReaddirplus, kKinds };
const char* const kKindNames[kKinds] = {"lookup", "getattr", "opendir", "readdir", "readdirplus"};
std::atomic<unsigned long> served[kKinds];

// Inode n of the mount is paths[n - 1], a path relative to the source ("."
// for the root). Entries are never forgotten: the tree is fixed while the
// benchmark runs, and a walk of it keeps every one anyway.
std::shared_mutex inodesLock;
std::vector<std::string> paths;
std::unordered_map<ino_t, fuse_ino_t> inodeOfSource;

void Delay(Kind kind) {
  served[kind].fetch_add(1, std::memory_order_relaxed);
  if (settings.delayMs <= 0) return;
  const long ns = long(settings.delayMs * 1e6);
  timespec left{ns / 1000000000, ns % 1000000000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

bool PathOf(fuse_ino_t ino, std::string& path) {
  std::shared_lock<std::shared_mutex> hold(inodesLock);
  if (ino == 0 || ino > paths.size()) return false;
  path = paths[ino - 1];
  return true;
}

// Looks `name` up in folder `parent`: 0 and the entry, or an errno value.
int LookUp(fuse_ino_t parent, const char* name, fuse_entry_param& e) {
  std::string path;
  if (!PathOf(parent, path)) return ENOENT;
  path = path == "." ? std::string(name) : path + '/' + name;
  std::memset(&e, 0, sizeof e);
  if (fstatat(sourceFd, path.c_str(), &e.attr, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  {
    std::unique_lock<std::shared_mutex> hold(inodesLock);
    const auto added = inodeOfSource.try_emplace(e.attr.st_ino, fuse_ino_t(paths.size() + 1));
    if (added.second) paths.push_back(std::move(path));
    e.ino = added.first->second;
  }
  e.attr.st_ino = e.ino;
  e.attr_timeout = e.entry_timeout = settings.cacheS;
  return 0;
}

void OnLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  Delay(kLookup);
  fuse_entry_param e;
  const int error = LookUp(parent, name, e);
  if (error) fuse_reply_err(req, error);
  else fuse_reply_entry(req, &e);
}

void OnGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  Delay(kGetattr);
  std::string path;
  struct stat st;
  if (!PathOf(ino, path)) return void(fuse_reply_err(req, ENOENT));
  if (fstatat(sourceFd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return void(fuse_reply_err(req, errno));
  st.st_ino = ino;
  fuse_reply_attr(req, &st, settings.cacheS);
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
  if (!settings.hang.empty() && path.size() >= settings.hang.size() &&
      path.compare(path.size() - settings.hang.size(), std::string::npos, settings.hang) == 0 &&
      (path.size() == settings.hang.size() || path[path.size() - settings.hang.size() - 1] == '/')) {
    // A share that stopped answering: the request waits until the server
    // ends, or until the kernel gives it up because its caller is ending (a
    // real share's client lets a killed process go as well).
    while (!fuse_req_interrupted(req)) usleep(10000);
    return void(fuse_reply_err(req, EINTR));
  }
  const int fd = openat(sourceFd, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return void(fuse_reply_err(req, errno));
  DIR* dir = fdopendir(fd);
  if (!dir) {
    const int error = errno;
    close(fd);
    return void(fuse_reply_err(req, error));
  }
  fi->fh = reinterpret_cast<uint64_t>(new Folder{dir});
  fuse_reply_open(req, fi);
}

void ReadFolder(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info* fi, bool plus) {
  Delay(plus ? kReaddirplus : kReaddir);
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
      if (std::strcmp(d.d_name, ".") == 0 || std::strcmp(d.d_name, "..") == 0) {
        // No inode of the mount for these: the kernel makes no entry of them.
        std::memset(&e, 0, sizeof e);
        e.attr.st_ino = d.d_ino;
        e.attr.st_mode = mode_t(d.d_type) << 12;
      } else if (LookUp(ino, d.d_name, e) != 0) {
        folder.pending = nullptr;  // vanished since it was read
        continue;
      }
      entrySize = fuse_add_direntry_plus(req, buf.data() + used, size - used, d.d_name, &e, d.d_off);
    } else {
      struct stat st;
      std::memset(&st, 0, sizeof st);
      st.st_ino = d.d_ino;
      st.st_mode = mode_t(d.d_type) << 12;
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

void OnInit(void*, fuse_conn_info* conn) {
  // Readdirplus on every listing, not only when the kernel guesses that the
  // attributes will be wanted: each run pays the same.
  if (settings.readdirplus) conn->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
}

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: slowshare SOURCE MOUNTPOINT [--delay-ms MS] [--no-readdirplus] [--threads N] "
               "[--cache-s S] [--hang NAME]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--delay-ms" && hasValue) settings.delayMs = std::atof(argv[++i]);
    else if (arg == "--no-readdirplus") settings.readdirplus = false;
    else if (arg == "--threads" && hasValue) settings.threads = unsigned(std::atoi(argv[++i]));
    else if (arg == "--cache-s" && hasValue) settings.cacheS = std::atof(argv[++i]);
    else if (arg == "--hang" && hasValue) settings.hang = argv[++i];
    else if (arg.size() > 1 && arg[0] == '-') Usage();
    else positional.push_back(argv[i]);
  }
  if (positional.size() != 2 || settings.threads == 0) Usage();
  const char* source = positional[0];
  const char* mountpoint = positional[1];

  sourceFd = open(source, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (sourceFd < 0 || fstat(sourceFd, &st) != 0) {
    std::perror(source);
    return 1;
  }
  paths.push_back(".");
  inodeOfSource.emplace(st.st_ino, FUSE_ROOT_ID);

  fuse_lowlevel_ops ops;
  std::memset(&ops, 0, sizeof ops);
  ops.init = OnInit;
  ops.lookup = OnLookup;
  ops.getattr = OnGetattr;
  ops.opendir = OnOpendir;
  ops.readdir = OnReaddir;
  // Without the operation libfuse does not offer readdirplus to the kernel.
  if (settings.readdirplus) ops.readdirplus = OnReaddirplus;
  ops.releasedir = OnReleasedir;

  char name[] = "slowshare";
  char dashO[] = "-o";
  char mountOptions[] = "ro,fsname=slowshare,subtype=slowshare";
  char* fuseArgv[] = {name, dashO, mountOptions, nullptr};
  fuse_args args = FUSE_ARGS_INIT(3, fuseArgv);
  fuse_session* session = fuse_session_new(&args, &ops, sizeof ops, nullptr);
  if (!session) return 1;
  int status = 1;
  if (fuse_set_signal_handlers(session) == 0) {
    if (fuse_session_mount(session, mountpoint) == 0) {
      std::fprintf(stderr, "slowshare: %s on %s, %.3g ms a request, readdirplus %s, %u threads\n", source,
                   mountpoint, settings.delayMs, settings.readdirplus ? "on" : "off", settings.threads);
      fuse_loop_config* loop = fuse_loop_cfg_create();
      fuse_loop_cfg_set_max_threads(loop, settings.threads);
      // Every thread stays once started: no thread start is paid per request.
      fuse_loop_cfg_set_idle_threads(loop, settings.threads);
      status = fuse_session_loop_mt(session, loop) == 0 ? 0 : 1;
      fuse_loop_cfg_destroy(loop);
      fuse_session_unmount(session);
      std::fprintf(stderr, "slowshare: served");
      for (int kind = 0; kind < kKinds; ++kind)
        std::fprintf(stderr, "%s %lu %s", kind ? "," : "", served[kind].load(), kKindNames[kind]);
      std::fprintf(stderr, "\n");
    }
    fuse_remove_signal_handlers(session);
  }
  fuse_session_destroy(session);
  return status;
}
