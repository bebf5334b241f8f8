/*
 * Builds, inspects and removes test folder trees with POSIX calls. Helpers that make or open
 * something throw through Fail with the text of errno, while removal passes over what it cannot
 * delete. Names below a root are reached step by step through open folder descriptors, so deep
 * trees do not run into the path length limit. The process counters read /proc and give 0 where it
 * is absent.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "platform/Folder.h"
#include "tests/support/TestTree.h"

namespace testtree {

namespace {
void Fail(const std::string& what, const std::string& path) {
  throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}
}  // namespace

// A test program walks as the program does: with every descriptor the
// system allows, raised before the first test.
const bool kOpenFileLimitRaised = (platform::RaiseOpenFileLimit(), true);

std::string Sep() { return "/"; }

TempDir::TempDir() {
  // An empty TMPDIR counts as unset.
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/fennory-test-XXXXXX";
  // mkdtemp replaces the X characters in place, so pattern has to be writable and afterwards holds
  // the real folder name.
  if (!mkdtemp(pattern.data())) Fail("mkdtemp", pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  // An exception leaving a destructor would end the test program.
  try {
    RemoveTree(path_);
  } catch (...) {
  }
}

void MakeDir(const std::string& path) {
  if (mkdir(path.c_str(), 0777) != 0) Fail("mkdir", path);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) Fail("open", path);
  // A short write counts as a failure too.
  if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) {
    close(fd);
    Fail("write", path);
  }
  close(fd);
}

std::string ReadFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) Fail("open", path);
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  close(fd);
  return out;
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat looks at the link itself, so a link whose target is gone still exists.
  return lstat(path.c_str(), &st) == 0;
}

namespace {
// Removes `name` of the folder `dirFd` with everything in it, relative to
// open folders, so no path length limits it.
void RemoveAt(int dirFd, const char* name) {
  struct stat st;
  // Without following links, a link to a folder goes to the plain unlink below and its target
  // stays untouched.
  if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // A test may have taken away the folder's permissions; the owner needs them back to list and
    // empty it.
    fchmodat(dirFd, name, 0700, 0);
    const int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      // On success the stream owns fd and closedir closes it; on failure it must be closed by
      // hand.
      if (DIR* d = fdopendir(fd)) {
        while (dirent* e = readdir(d)) {
          if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
          RemoveAt(dirfd(d), e->d_name);
        }
        closedir(d);
      } else {
        close(fd);
      }
    }
    // Comes after the recursion because a folder must be empty to be removed.
    unlinkat(dirFd, name, AT_REMOVEDIR);
  } else {
    unlinkat(dirFd, name, 0);
  }
}
}  // namespace

void RemoveTree(const std::string& path) { RemoveAt(AT_FDCWD, path.c_str()); }

namespace {
// The folder that holds `relative` below `root`, opened one name at a time,
// so that no path length limits it; `last` gets the final name.
int OpenParent(const std::string& root, const std::string& relative, std::string& last) {
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Fail("open", root);
  size_t start = 0;
  // For "a/b/c" this opens a, then b inside it, and leaves "c" in last. Without a slash the root
  // itself is returned. The folders on the way must exist, and the caller closes the descriptor.
  for (size_t slash; (slash = relative.find('/', start)) != std::string::npos; start = slash + 1) {
    const int next = openat(fd, relative.substr(start, slash - start).c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The old descriptor is closed before the check, so a failed step does not leak it.
    close(fd);
    if (next < 0) Fail("openat", relative);
    fd = next;
  }
  last = relative.substr(start);
  return fd;
}
}  // namespace

void MakeDirUtf8(const std::string& root, const std::string& relative) {
  std::string name;
  const int fd = OpenParent(root, relative, name);
  const int r = mkdirat(fd, name.c_str(), 0777);
  close(fd);
  if (r != 0) Fail("mkdirat", relative);
}

void WriteFileUtf8(const std::string& root, const std::string& relative) {
  std::string name;
  const int dir = OpenParent(root, relative, name);
  const int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  close(dir);
  if (fd < 0) Fail("openat", relative);
  close(fd);
}

void SetFileTimes(const std::string& path, uint64_t, uint64_t accessTicks, uint64_t writeTicks) {
  auto toTimespec = [](uint64_t ticks) {
    timespec ts{};
    if (ticks == 0) {
      ts.tv_nsec = UTIME_OMIT;
    } else {
      // Moves the origin from 1601 to 1970; earlier times become negative.
      int64_t unixTicks = int64_t(ticks) - 116444736000000000LL;
      int64_t sec = unixTicks / 10000000, rem = unixTicks % 10000000;
      // Division truncates toward zero, but tv_nsec may not be negative. For -1 tick, sec 0 and
      // rem -1 become sec -1 and rem 9999999, or 999999900 ns.
      if (rem < 0) rem += 10000000, sec -= 1;
      ts.tv_sec = time_t(sec);
      ts.tv_nsec = long(rem * 100);
    }
    return ts;
  };
  timespec times[2] = {toTimespec(accessTicks), toTimespec(writeTicks)};
  // utimensat expects the access time first; a link gets the times itself, not its target.
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) Fail("utimensat", path);
}

int OpenHandleCount() {
  int count = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++count;
    closedir(d);
  }
  return count;
}

// The folder has one entry per thread, besides "." and "..", which are skipped.
int ThreadCount() {
  int count = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++count;
    closedir(d);
  }
  return count;
}

bool UseTimeZone(const std::string& tz) {
  if (setenv("TZ", tz.c_str(), 1) != 0) return false;
  // Makes the C library take up the changed TZ.
  tzset();
  return true;
}

bool MakeFolderLink(const std::string& target, const std::string& link) {
  return symlink(target.c_str(), link.c_str()) == 0;
}

}  // namespace testtree
