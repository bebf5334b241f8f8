// The floor walker: the least work any tool must do to write the same list
// as fennory. It reads every folder (readdir), gets every file's last-write
// time (fstatat relative to the folder's descriptor), formats the line
// "folder/,name,MM/DD/YYYY HH:MM:SS" (the date alone at midnight) with CR LF,
// appends it to one buffer and writes the buffer once, to FileList.csv in the
// current directory. Folders whose name begins with a dot are skipped.
//
//   floor ROOT [OUTPUT]
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

std::string out;

inline char* Two(char* p, int v) {
  p[0] = char('0' + v / 10);
  p[1] = char('0' + v % 10);
  return p + 2;
}

void AppendTime(time_t when) {
  struct tm t;
  if (!localtime_r(&when, &t)) {
    out += "?";
    return;
  }
  char buf[24];
  char* p = Two(buf, t.tm_mon + 1);
  *p++ = '/';
  p = Two(p, t.tm_mday);
  *p++ = '/';
  const int year = t.tm_year + 1900;
  p = Two(p, year / 100 % 100);
  p = Two(p, year % 100);
  if (t.tm_hour | t.tm_min | t.tm_sec) {
    *p++ = ' ';
    p = Two(p, t.tm_hour);
    *p++ = ':';
    p = Two(p, t.tm_min);
    *p++ = ':';
    p = Two(p, t.tm_sec);
  }
  out.append(buf, size_t(p - buf));
}

// Walks the folder open as dirfd, whose path (ending with '/') is path.
void Walk(int dirfd, std::string& path) {
  DIR* dir = fdopendir(dirfd);
  if (!dir) {
    close(dirfd);
    return;
  }
  while (const dirent* e = readdir(dir)) {
    const char* name = e->d_name;
    struct stat st;
    bool isDir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      if (fstatat(dirfd, name, &st, 0) != 0) continue;
      isDir = S_ISDIR(st.st_mode);
    }
    if (isDir) {
      if (name[0] == '.') continue;
      const int sub = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (sub < 0) continue;
      const size_t keep = path.size();
      path += name;
      path += '/';
      Walk(sub, path);
      path.resize(keep);
      continue;
    }
    if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    out += path;
    out += ',';
    out += name;
    out += ',';
    AppendTime(st.st_mtime);
    out += "\r\n";
  }
  closedir(dir);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: floor ROOT [OUTPUT]\n");
    return 2;
  }
  tzset();
  std::string path = argv[1];
  if (path.empty() || path.back() != '/') path += '/';
  const int root = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    std::perror(argv[1]);
    return 1;
  }
  out.reserve(1 << 20);
  Walk(root, path);
  const char* output = argc == 3 ? argv[2] : "FileList.csv";
  const int fd = open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, out.data(), out.size()) != ssize_t(out.size()) || close(fd) != 0) {
    std::perror(output);
    return 1;
  }
  return 0;
}
