// Builds the benchmark tree: `depth` levels of `subfolders` folders each,
// `files` empty files in every folder, with varied names and fixed last-write
// times. The same arguments always give the same names and times, so runs on
// different days measure the same tree.
//
//   gen_tree ROOT DEPTH SUBFOLDERS FILES
//
// ROOT must not exist yet. Names are plain ASCII, unique even when compared
// without case, never begin with a dot and stay short enough for Windows
// paths. Times lie between 1981 and 2106 in local time (so every one has a
// packed MS-DOS form), on even seconds; about one file in sixteen lies at
// exactly midnight.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

uint64_t Mix(uint64_t x) {
  // splitmix64 finaliser: a cheap, well-spread hash of the file's identity.
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

const char* const kFolderWords[] = {"Documents", "src",     "photos_2019", "Backup",  "project",
                                    "data",      "Reports", "old stuff",   "lib",     "Music",
                                    "tmp",       "Archive", "build-output", "assets", "Invoices",
                                    "notes"};
const char* const kExtensions[] = {".txt", ".jpg", ".csv", ".docx", ".pdf", ".h", ".cpp",
                                   ".log", ".xlsx", ".png", ".json", ".xml", ".mp3", ".bak"};
const char* const kBareNames[] = {"README", "Makefile", "data", "LICENSE", "core", "notes"};
const char* const kLongWords[] = {"Quarterly report", "Meeting minutes", "Holiday pictures",
                                  "Invoice customer", "Draft proposal",  "Scan document"};

template <size_t N>
const char* Pick(const char* const (&list)[N], uint64_t h) {
  return list[h % N];
}

// Name of file number j of a folder, from its hash h. Every form carries j in
// four digits after a prefix of its own, so no two names of one folder are
// equal, even ignoring case.
std::string FileName(unsigned j, uint64_t h) {
  char buf[128];
  switch ((h >> 8) % 20) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9:
      std::snprintf(buf, sizeof buf, "file%04u%s", j, Pick(kExtensions, h >> 16));
      break;
    case 10: case 11: case 12:  // no extension
      std::snprintf(buf, sizeof buf, "%s_%04u", Pick(kBareNames, h >> 16), j);
      break;
    case 13: case 14: case 15:  // long names with blanks and brackets
      std::snprintf(buf, sizeof buf, "%s %04u (final) v%u%s", Pick(kLongWords, h >> 16), j,
                    unsigned(h >> 24) % 9 + 1, Pick(kExtensions, h >> 32));
      break;
    case 16: case 17:  // camera-style upper-case names
      std::snprintf(buf, sizeof buf, "IMG_%04u_%06u.JPG", j, unsigned(h >> 20) % 1000000);
      break;
    default:  // more than one dot
      std::snprintf(buf, sizeof buf, "archive-%04u.tar.%s", j, (h >> 16) & 1 ? "gz" : "xz");
      break;
  }
  return buf;
}

std::string FolderName(unsigned i) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %02u", kFolderWords[i % (sizeof kFolderWords / sizeof *kFolderWords)], i);
  return buf;
}

// A local time between 1981 and 2106 on an even second, 1 in 16 at midnight.
timespec FileTime(uint64_t h) {
  struct tm t = {};
  t.tm_year = 1981 + int(h % 126) - 1900;
  t.tm_mon = int((h >> 8) % 12);
  t.tm_mday = 1 + int((h >> 12) % 28);
  if (((h >> 20) & 15) != 0) {
    t.tm_hour = int((h >> 24) % 24);
    t.tm_min = int((h >> 32) % 60);
    t.tm_sec = 2 * int((h >> 40) % 30);
  }
  t.tm_isdst = -1;
  return timespec{mktime(&t), 0};
}

struct Generator {
  int depth, subfolders, files;
  unsigned long long fileCount = 0, folderCount = 0;

  void Fail(const std::string& what) {
    std::fprintf(stderr, "gen_tree: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
  }

  // Fills the folder open as dirfd; id identifies the folder in the tree.
  void Fill(int dirfd, uint64_t id, int level) {
    ++folderCount;
    for (int j = 0; j < files; ++j) {
      const uint64_t h = Mix(id * 1000003u + unsigned(j));
      const std::string name = FileName(unsigned(j), h);
      int fd = openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) Fail(name);
      const timespec written = FileTime(Mix(h));
      const timespec times[2] = {written, written};
      if (futimens(fd, times) != 0) Fail(name);
      close(fd);
      ++fileCount;
    }
    if (level == depth) return;
    for (int i = 0; i < subfolders; ++i) {
      const std::string name = FolderName(unsigned(i));
      if (mkdirat(dirfd, name.c_str(), 0755) != 0) Fail(name);
      int sub = openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (sub < 0) Fail(name);
      Fill(sub, id * uint64_t(subfolders + 1) + unsigned(i) + 1, level + 1);
      close(sub);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: gen_tree ROOT DEPTH SUBFOLDERS FILES\n");
    return 2;
  }
  Generator g{std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4])};
  if (g.depth < 0 || g.subfolders < 0 || g.files < 0 || g.subfolders > 99 || g.files > 9999) {
    std::fprintf(stderr, "gen_tree: out of range (subfolders <= 99, files <= 9999)\n");
    return 2;
  }
  if (mkdir(argv[1], 0755) != 0) g.Fail(argv[1]);
  int root = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) g.Fail(argv[1]);
  g.Fill(root, 0, 0);
  close(root);
  std::printf("%llu folders, %llu files\n", g.folderCount, g.fileCount);
  return 0;
}
