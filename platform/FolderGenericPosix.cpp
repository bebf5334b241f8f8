// Folders over POSIX alone: no birth times, and no record of the program file
// the system started, so ProgramFilePath gives none.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>

#include "platform/Folder.h"
#include "platform/detail/FolderSystemPosix.h"

namespace platform {

namespace detail {

bool StatEntry(int dirFd, const char* name, EntryStatus& out) {
  out.hasBirth = false;
  return fstatat(dirFd, name, &out.st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The C library's own stream; its entries' kinds are not relied on.
struct EntryStream {
  DIR* dir;
};

EntryStream* OpenEntryStream(int fd) {
  DIR* dir = fdopendir(fd);
  if (!dir) {
    const int error = errno;
    close(fd);
    errno = error;
    return nullptr;
  }
  EntryStream* stream = new (std::nothrow) EntryStream{dir};
  if (!stream) {
    closedir(dir);
    errno = ENOMEM;
  }
  return stream;
}

const char* NextListedEntry(EntryStream& stream, bool& surelyFolder) {
  surelyFolder = false;
  const struct dirent* de = readdir(stream.dir);
  return de ? de->d_name : nullptr;
}

int StreamDescriptor(const EntryStream& stream) { return dirfd(stream.dir); }

void CloseEntryStream(EntryStream* stream) noexcept {
  closedir(stream->dir);
  delete stream;
}

int OpenFolderForLookup(int at, const char* name) {
#ifdef O_SEARCH
  return openat(at, name, O_SEARCH | O_DIRECTORY | O_CLOEXEC);
#else
  return openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
}

size_t OpenDescriptorCount() {
  // Each descriptor below the limit asked after, up to a bound that keeps
  // the count quick; one above it is not counted.
  constexpr rlim_t kLooked = 65536;
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return 0;
  const int end = int(rl.rlim_cur == RLIM_INFINITY ? kLooked : std::min(rl.rlim_cur, kLooked));
  size_t count = 0;
  for (int fd = 0; fd < end; ++fd)
    if (fcntl(fd, F_GETFD) != -1) ++count;
  return count;
}

}  // namespace detail

std::string ProgramFilePath() { return std::string(); }

}  // namespace platform
