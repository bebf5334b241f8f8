#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#endif

#include "findfile/FindFile.h"
#include "platform/Folder.h"
#include "platform/Text.h"
#include "platform/Time.h"
#include "tests/support/TestTree.h"
#include "tests/platform/UnixSide.h"
#include "platform/testing/FolderHooks.h"

namespace {

const bool kWindows = platform::kPathSeparator == '\\';
const std::string kSep(1, platform::kPathSeparator);

// One reported file: the folder path and the file name.
struct Found {
  std::string path, name;
  bool operator==(const Found& o) const { return path == o.path && name == o.name; }
  bool operator<(const Found& o) const { return path != o.path ? path < o.path : name < o.name; }
};

std::ostream& operator<<(std::ostream& os, const Found& f) { return os << f.path << "|" << f.name; }

// A search component whose handler records every reported file.
class Recorder {
 public:
  Recorder() {
    find.OnFind = [this](const String& name, const String& path, TSearchRec rec, bool& cancel) {
      EXPECT_FALSE(cancel);
      EXPECT_EQ(rec.EntryName, name);
      EXPECT_EQ(rec.Attributes & platform::kAttrDirectory, 0);
      found.push_back({path, name});
      if (onFile) onFile(found.size(), cancel);
    };
  }
  TFindFile find{nullptr};
  std::vector<Found> found;
  std::function<void(size_t, bool&)> onFile;
};

// `found` lists exactly the files of `expected` (folders relative to `root`
// written with '/', "" for the root itself), each once, in a depth-first
// order: the files below any folder form one unbroken run.
void ExpectWalk(const std::string& root, const std::vector<Found>& found,
                std::vector<Found> expected) {
  for (Found& f : expected) f.path = root + kSep + testtree::Native(f.path) + (f.path.empty() ? "" : kSep);
  std::vector<Found> sorted = found;
  std::sort(sorted.begin(), sorted.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted, expected);

  struct Run {
    size_t first = 0, last = 0, count = 0;
  };
  std::map<std::string, Run> runs;
  for (size_t i = 0; i < found.size(); ++i) {
    const std::string& path = found[i].path;
    for (size_t end = path.find(platform::kPathSeparator); end != std::string::npos;
         end = path.find(platform::kPathSeparator, end + 1)) {
      Run& run = runs[path.substr(0, end + 1)];
      if (run.count++ == 0) run.first = i;
      run.last = i;
    }
  }
  for (const auto& [folder, run] : runs)
    EXPECT_EQ(run.last - run.first + 1, run.count) << "the files below " << folder << " are split";
}

// The files a search of `root` reports with `readers` read-ahead threads and
// an open-folder budget (0: the system's), in the order reported.
std::vector<Found> WalkWith(const std::string& root, size_t readers, size_t budget = 0) {
  Recorder r;
  r.find.FolderName = root;
  r.find.ReaderThreads = readers;
  r.find.OpenFolderBudget = budget;
  r.find.Execute();
  return r.found;
}

// The same files in the same order whatever the number of readers.
void ExpectSameWithReaders(const std::string& root, const std::vector<Found>& sequential, size_t budget = 0) {
  for (size_t readers : {1, 2, 8})
    EXPECT_EQ(WalkWith(root, readers, budget), sequential) << readers << " readers, budget " << budget;
}

// a.txt, noext, .profile, .config.json, .git/x.txt, sub/b.txt, sub/deeper/c.txt, sub/deeper/.hide/d.txt
class WalkTree : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace testtree;
    for (const char* d : {".git", "sub", "sub/deeper", "sub/deeper/.hide", "empty"}) MakeDir(tmp / d);
    for (const char* f : {"a.txt", "noext", ".profile", ".config.json", ".git/x.txt", "sub/b.txt",
                          "sub/deeper/c.txt", "sub/deeper/.hide/d.txt"})
      WriteFile(tmp / f, f);
  }
  testtree::TempDir tmp;
};

TEST_F(WalkTree, DepthFirstSkippingDotFolders) {
  Recorder r;
  r.find.FolderName = tmp.Path();
  EXPECT_EQ(r.find.Execute(), 6);
  EXPECT_EQ(r.find.FoundCount(), 6);
  ExpectWalk(tmp.Path(), r.found,
             {{"", "a.txt"}, {"", "noext"}, {"", ".profile"}, {"", ".config.json"},
              {"sub", "b.txt"}, {"sub/deeper", "c.txt"}});
}

TEST_F(WalkTree, DotFilesStillReachTheMaskTest) {
  Recorder r;
  r.find.FolderName = tmp.Path();
  r.find.FileMask().Add("*.*");
  EXPECT_EQ(r.find.Execute(), 5);  // .profile has an empty name part
  ExpectWalk(tmp.Path(), r.found,
             {{"", "a.txt"}, {"", "noext"}, {"", ".config.json"}, {"sub", "b.txt"}, {"sub/deeper", "c.txt"}});
}

TEST_F(WalkTree, WithoutSubfoldersOnlyTheStartingFolder) {
  Recorder r;
  r.find.FolderName = tmp.Path();
  r.find.IsFindSub = false;
  EXPECT_EQ(r.find.Execute(), 4);
  ExpectWalk(tmp.Path(), r.found, {{"", "a.txt"}, {"", "noext"}, {"", ".profile"}, {"", ".config.json"}});
}

TEST_F(WalkTree, PathEndsInExactlyOneSeparatorWithOrWithoutOne) {
  for (const std::string& folder : {tmp.Path(), tmp.Path() + kSep}) {
    Recorder r;
    r.find.FolderName = folder;
    r.find.IsFindSub = false;
    r.find.Execute();
    ASSERT_FALSE(r.found.empty());
    for (const Found& f : r.found) EXPECT_EQ(f.path, tmp.Path() + kSep) << folder;
  }
}

TEST_F(WalkTree, StopRequestEndsTheSearchAtOnce) {
  Recorder r;
  r.find.FolderName = tmp.Path();
  r.onFile = [](size_t n, bool& cancel) { cancel = n == 2; };
  EXPECT_EQ(r.find.Execute(), 2);
  EXPECT_EQ(r.found.size(), 2u);
  EXPECT_TRUE(r.find.Cancelled());
  // A new search starts afresh.
  r.found.clear();
  r.onFile = nullptr;
  EXPECT_EQ(r.find.Execute(), 6);
  EXPECT_FALSE(r.find.Cancelled());
}

TEST_F(WalkTree, FilesAreCountedWithNoHandler) {
  TFindFile find(nullptr);
  find.FolderName = tmp.Path();
  EXPECT_EQ(find.Execute(), 6);
  EXPECT_EQ(find.FoundCount(), 6);
}

TEST_F(WalkTree, EmptyFolderNameGivesMinusOneAndChangesNothing) {
  Recorder r;
  r.find.FolderName = tmp.Path();
  r.onFile = [](size_t n, bool& cancel) { cancel = n == 3; };
  r.find.Execute();
  r.found.clear();
  r.find.FolderName = "";
  EXPECT_EQ(r.find.Execute(), -1);
  EXPECT_TRUE(r.found.empty());
  EXPECT_EQ(r.find.FoundCount(), 3);
  EXPECT_TRUE(r.find.Cancelled());
}

TEST_F(WalkTree, MissingStartFolderGivesZeroAndIsReportedOnlyToAHandler) {
  Recorder r;
  r.find.FolderName = tmp / "missing";
  EXPECT_EQ(r.find.Execute(), 0);
  EXPECT_TRUE(r.found.empty());

  std::vector<std::string> reported;
  r.find.OnFolderError = [&](const String& path, const String& reason, bool start) {
    EXPECT_TRUE(start);
    EXPECT_FALSE(reason.empty());
    reported.push_back(path);
  };
  EXPECT_EQ(r.find.Execute(), 0);
  EXPECT_EQ(reported, std::vector<std::string>{tmp / "missing" + kSep});
}

// The threads of the process once those that ended are gone: a joined
// thread may still be listed for a moment while the system takes it down.
int SettledThreadCount() {
  int count = testtree::ThreadCount();
  for (int same = 0, i = 0; same < 5 && i < 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int now = testtree::ThreadCount();
    same = now == count ? same + 1 : 0;
    count = now;
  }
  return count;
}

TEST_F(WalkTree, HandlerErrorReachesTheCallerWithEveryFolderClosedAndEveryReaderEnded) {
  // A sanitizer's runtime starts a thread of its own with the first thread.
  WalkWith(tmp.Path(), 1);
  for (size_t readers : {0, 2, 8}) {
    Recorder r;
    r.find.FolderName = tmp.Path();
    r.find.ReaderThreads = readers;
    int threadsWhileRaising = 0;
    r.find.OnFind = [&](const String& name, const String&, TSearchRec, bool&) {
      if (name != "c.txt") return;
      threadsWhileRaising = testtree::ThreadCount();
      throw std::runtime_error("stop here");
    };
    const int openBefore = testtree::OpenHandleCount();
    const int threadsBefore = SettledThreadCount();
    EXPECT_THROW(r.find.Execute(), std::runtime_error) << readers << " readers";
    if (openBefore > 0) {
      EXPECT_EQ(testtree::OpenHandleCount(), openBefore) << readers << " readers";
    }
    if (threadsBefore > 0) {
      if (readers > 0) {
        EXPECT_GT(threadsWhileRaising, threadsBefore) << readers << " readers";
      }
      EXPECT_EQ(SettledThreadCount(), threadsBefore) << readers << " readers";
    }
    r.find.OnFind = nullptr;
    EXPECT_EQ(r.find.Execute(), 6);
  }
}

TEST(Construction, ValuesAndPublishedOrder) {
  const TDateTime before = Now();
  TFindFile find(nullptr);
  const TDateTime after = Now();
  EXPECT_EQ(find.FolderName, kWindows ? "C:\\" : "/");
  EXPECT_EQ(find.FileMask().Count(), 0);
  EXPECT_TRUE(find.IsFindSub);
  EXPECT_EQ(find.CheckTimeIs, tmNone);
  EXPECT_EQ(find.CheckTimeKind, tmLastWrite);
  EXPECT_GE(find.CheckedTime, before);
  EXPECT_LE(find.CheckedTime, after);
  EXPECT_FALSE(find.OnFind);
  EXPECT_EQ(find.FoundCount(), 0);
  EXPECT_FALSE(find.Cancelled());
  EXPECT_EQ(TFindFile::PublishedProperties(),
            (std::vector<String>{"FolderName", "FileMask", "IsFindSub", "CheckTimeIs", "CheckTimeKind",
                                 "CheckedTime", "OnFind"}));
  EXPECT_EQ(int(tmOlder), 1);
  EXPECT_EQ(int(tmNewer), 2);
  EXPECT_EQ(int(tmLastWrite), 1);
  EXPECT_EQ(int(tmLastAccess), 2);
}

TEST(Construction, FileMaskWriteCopiesTheLines) {
  TFindFile find(nullptr);
  TStringList masks;
  masks.Add("*.TXT");
  find.SetFileMask(masks);
  masks.Add("*.CSV");
  EXPECT_EQ(find.FileMask().Count(), 1);
  EXPECT_NE(&find.FileMask(), static_cast<TStrings*>(&masks));
}

// A file written at `writeTicks` (UTC) and the packed local time the walk
// must hand over for it.
struct PackedCase {
  const char* name;
  uint64_t writeTicks;
  uint32_t packed;
};

// Walks a folder of files written at the given times and checks the record
// of each: its packed local time, its UTC last-write time and its name.
void ExpectPackedTimes(const std::vector<PackedCase>& files) {
  testtree::TempDir tmp;
  for (const PackedCase& f : files) {
    testtree::WriteFile(tmp / f.name);
    testtree::SetFileTimes(tmp / f.name, 0, 0, f.writeTicks);
  }
  std::map<std::string, TSearchRec> recs;
  TFindFile find(nullptr);
  find.FolderName = tmp.Path();
  find.OnFind = [&](const String& name, const String&, TSearchRec rec, bool&) { recs[name] = rec; };
  EXPECT_EQ(find.Execute(), int(files.size()));
  for (const PackedCase& f : files) {
    ASSERT_EQ(recs.count(f.name), 1u) << f.name;
    EXPECT_EQ(uint32_t(recs[f.name].PackedTime), f.packed) << f.name;
    EXPECT_EQ(platform::TicksOf(recs[f.name].FindData.ftLastWriteTime), f.writeTicks) << f.name;
    EXPECT_STREQ(recs[f.name].FindData.cFileName, f.name);
  }
}

TEST(Walk, PackedTimeIsTheLocalLastWriteTimeInTwoSecondSteps) {
  if (!testtree::UseTimeZone("Asia/Tokyo")) GTEST_SKIP() << "the zone is fixed at start-up";
  ExpectPackedTimes({
      // 2021-06-15 10:20:31.123 UTC is 19:20:31 in Tokyo.
      {"in-range", 132682260311234567ULL, 41u << 25 | 6u << 21 | 15u << 16 | 19u << 11 | 20u << 5 | 15u},
      {"before-1980", 118076151670000000ULL, 0},  // 1975-03-04
      {"after-2107", 160624944010000000ULL, 0},   // 2110-01-01
  });
}

TEST(Walk, PackedTimeTakesTheDaylightSavingOfTheFilesOwnDate) {
  if (!testtree::UseTimeZone("America/New_York")) GTEST_SKIP() << "the zone is fixed at start-up";
  ExpectPackedTimes({
      // 2024-07-01 12:00 UTC is 08:00 EDT; 2024-01-15 12:00 UTC is 07:00 EST.
      {"summer", 133643088000000000ULL, 44u << 25 | 7u << 21 | 1u << 16 | 8u << 11},
      {"winter", 133497936000000000ULL, 44u << 25 | 1u << 21 | 15u << 16 | 7u << 11},
  });
  testtree::UseTimeZone("Asia/Tokyo");
}

TEST(Walk, FolderLinksAreNotEnteredSoALoopEnds) {
  testtree::TempDir tmp;
  testtree::MakeDir(tmp / "sub");
  testtree::WriteFile(tmp / "sub/f.txt");
  if (!testtree::MakeFolderLink(tmp.Path(), tmp / "sub/loop")) GTEST_SKIP() << "no folder links here";
  Recorder r;
  r.find.FolderName = tmp.Path();
  EXPECT_EQ(r.find.Execute(), 1);
  ExpectWalk(tmp.Path(), r.found, {{"sub", "f.txt"}});
}

// Names that real systems hold and that a walk through the code page would
// turn into other names, separators or loops. Each row: the name in UTF-8,
// and its text in the list on Windows (code page 932, '?' for each
// character the code page lacks); natively the text is the name itself.
struct HostileName {
  const char* utf8;
  const char* windowsText;
};
const HostileName kHostileFolders[] = {
    {"\xC2\xA5", "?"},                                          // ¥, a backslash look-alike
    {"a\xC2\xA5..\xC2\xA5..\xC2\xA5outside", "a?..?..?outside"},  // a¥..¥..¥outside
    {"caf\xC3\xA9", "caf?"},                                     // café, beside cafe
    {"cafe", "cafe"},
    {"data.", "data."},                                          // beside data
    {"data", "data"},
    {"\xED\x95\x9C\xEA\xB8\x80", "??"},                         // 한글
    {"\xF0\x9F\x98\x80", "??"},  // 😀, beyond the BMP: a "?" for each half of its UTF-16 pair
    {"\xC2\xA2\xC2\xA3\xC2\xAC\xE2\x80\x96\xE2\x88\x92\xE3\x80\x9C\xE2\x80\x94", "???????"},  // ¢£¬‖−〜—
    {"\xE3\x81\x8B\xE3\x82\x99", "\x82\xA9?"},                   // か and a combining voiced mark
    {"\xE8\xA1\xA8", "\x95\x5C"},                                // 表, trail byte 0x5C
};
const HostileName kHostileFiles[] = {
    {"\xC3\xA9.txt", "?.txt"},  // é.txt, beside e.txt
    {"e.txt", "e.txt"},
    {"\xC2\xA5.txt", "?.txt"},  // ¥.txt
};
// Names only POSIX file systems hold.
const char* const kPosixOnlyFolders[] = {"?", "*", "back\\slash", "line\nfeed", "carriage\rreturn", "bad\xFF"};

TEST(Walk, HostileNamesAreEachListedOnceAndNeverLeaveTheTree) {
  testtree::TempDir tmp;
  const std::string root = tmp / "root";
  testtree::MakeDir(root);
  // What a look-alike separator would reach: never listed.
  testtree::MakeDir(tmp / "outside");
  testtree::WriteFile(tmp / "outside/decoy.txt");

  std::vector<Found> expected;
  int n = 0;
  auto addFolder = [&](const std::string& utf8, const std::string& text) {
    const std::string file = "f" + std::to_string(n++) + ".txt";
    testtree::MakeDirUtf8(root, utf8);
    testtree::WriteFileUtf8(root, utf8 + "/" + file);
    expected.push_back({text, file});
  };
  for (const HostileName& h : kHostileFolders) addFolder(h.utf8, kWindows ? h.windowsText : h.utf8);
  if (!kWindows)
    for (const char* name : kPosixOnlyFolders) addFolder(name, name);
  for (const HostileName& h : kHostileFiles) {
    testtree::WriteFileUtf8(root, h.utf8);
    expected.push_back({"", kWindows ? h.windowsText : h.utf8});
  }

  Recorder r;
  r.find.FolderName = root;
  std::vector<std::string> errors;
  r.find.OnFolderError = [&](const String& path, const String& reason, bool) {
    errors.push_back(path + ": " + reason);
  };
  EXPECT_EQ(r.find.Execute(), int(expected.size()));
  // The folder texts are compared as they stand: a '/' in a row would be a
  // separator, and no row holds one.
  ExpectWalk(root, r.found, expected);
  EXPECT_EQ(errors, std::vector<std::string>{});
  ExpectSameWithReaders(root, r.found);
}

TEST(Walk, TreesDeeperAndLongerThanAnyPathLimitAreWalkedWhole) {
  // 30 levels of 16-character names pass Windows' 260-character path limit
  // early on; natively the names grow until PATH_MAX is passed as well.
  testtree::TempDir tmp;
  const std::string name = kWindows ? std::string(16, 'n') : std::string(200, 'n');
  const size_t depth = 30;
  std::vector<Found> expected;
  std::string relative;
  for (size_t i = 0; i < depth; ++i) {
    relative += (relative.empty() ? "" : "/") + name;
    testtree::MakeDirUtf8(tmp.Path(), relative);
    const std::string file = "level" + std::to_string(i) + ".txt";
    testtree::WriteFileUtf8(tmp.Path(), relative + "/" + file);
    expected.push_back({relative, file});
  }
  Recorder r;
  r.find.FolderName = tmp.Path();
  EXPECT_EQ(r.find.Execute(), int(depth));
  ExpectWalk(tmp.Path(), r.found, expected);
  ExpectSameWithReaders(tmp.Path(), r.found);
}

TEST(Walk, ABudgetOfOpenFoldersKeepsTheOrderAndEveryFile) {
  // a/a/a/... eight levels deep; each level holds a file, a leaf folder b
  // with a file, and a file after the folders in name order.
  testtree::TempDir tmp;
  std::vector<Found> expected;
  std::string relative;
  for (int i = 0; i < 8; ++i) {
    relative += (relative.empty() ? "" : "/") + std::string("a");
    testtree::MakeDir(tmp / relative);
    testtree::MakeDir(tmp / (relative + "/b"));
    for (const char* file : {"1.txt", "z.txt"}) {
      testtree::WriteFile(tmp / (relative + "/" + file));
      expected.push_back({relative, file});
    }
    testtree::WriteFile(tmp / (relative + "/b/leaf.txt"));
    expected.push_back({relative + "/b", "leaf.txt"});
  }
  Recorder unlimited;
  unlimited.find.FolderName = tmp.Path();
  unlimited.find.Execute();
  ExpectWalk(tmp.Path(), unlimited.found, expected);

  for (size_t budget : {2, 3, 5, 8}) {
    EXPECT_EQ(WalkWith(tmp.Path(), 0, budget), unlimited.found) << "budget " << budget;
    ExpectSameWithReaders(tmp.Path(), unlimited.found, budget);
  }
}

// 6 folders of 6 folders of 6 folders, each folder with three files, and
// files beside the folders at every level: 795 files in 258 folders.
class WideTree : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::string> level{""};
    for (int depth = 0; depth < 4; ++depth) {
      std::vector<std::string> next;
      for (const std::string& folder : level) {
        for (const char* file : {"1.txt", "2.dat", "3"}) {
          testtree::WriteFile(tmp / (folder + (folder.empty() ? "" : "/") + file));
          expected.push_back({folder, file});
        }
        if (depth == 3) continue;
        for (int i = 0; i < 6; ++i) {
          const std::string sub = folder + (folder.empty() ? "" : "/") + "d" + std::to_string(i);
          testtree::MakeDir(tmp / sub);
          next.push_back(sub);
        }
      }
      level = std::move(next);
    }
  }
  testtree::TempDir tmp;
  std::vector<Found> expected;
};

TEST_F(WideTree, EveryFileOnceInTheSameOrderWhateverTheReaders) {
  const std::vector<Found> sequential = WalkWith(tmp.Path(), 0);
  ExpectWalk(tmp.Path(), sequential, expected);
  ExpectSameWithReaders(tmp.Path(), sequential);
  ExpectSameWithReaders(tmp.Path(), sequential, 6);
}

TEST_F(WideTree, AStopReportsExactlyTheFilesUpToIt) {
  const std::vector<Found> sequential = WalkWith(tmp.Path(), 0);
  for (size_t readers : {0, 2, 8})
    for (size_t stopAt : {size_t(1), size_t(100), sequential.size()}) {
      Recorder r;
      r.find.FolderName = tmp.Path();
      r.find.ReaderThreads = readers;
      r.onFile = [stopAt](size_t n, bool& cancel) { cancel = n == stopAt; };
      EXPECT_EQ(r.find.Execute(), int(stopAt)) << readers << " readers";
      EXPECT_EQ(r.found, std::vector<Found>(sequential.begin(), sequential.begin() + stopAt))
          << readers << " readers, stop at " << stopAt;
    }
}

// A folder's names are kept in blocks that grow and are freed as its files
// are handed out: 1,500 files with names of 5 to 124 characters, a
// subfolder after every 300th, each name exact and listed once, however
// many readers, and up to a stop in the middle.
TEST(Walk, ManyNamesOfEveryLengthInOneFolderAreEachListedExactly) {
  testtree::TempDir tmp;
  std::vector<Found> expected;
  for (int i = 0; i < 1500; ++i) {
    std::string name = std::to_string(10000 + i);
    name += std::string(size_t(i % 120), char('a' + i % 26));
    testtree::WriteFile(tmp / name);
    expected.push_back({"", name});
    if (i % 300 == 299) {
      const std::string sub = "sub" + std::to_string(i);
      testtree::MakeDir(tmp / sub);
      testtree::WriteFile(tmp / (sub + "/" + name));
      expected.push_back({sub, name});
    }
  }
  const std::vector<Found> sequential = WalkWith(tmp.Path(), 0);
  ExpectWalk(tmp.Path(), sequential, expected);
  ExpectSameWithReaders(tmp.Path(), sequential);
  for (size_t readers : {0, 2}) {
    Recorder r;
    r.find.FolderName = tmp.Path();
    r.find.ReaderThreads = readers;
    r.onFile = [](size_t n, bool& cancel) { cancel = n == 1000; };
    r.find.Execute();
    EXPECT_EQ(r.found, std::vector<Found>(sequential.begin(), sequential.begin() + 1000)) << readers << " readers";
  }
}

// The folder that the walk has just opened; the test moves it away and puts
// a link in its place (under Wine a link made on the POSIX side, which Wine
// shows as a folder that is a reparse point).
std::string swapFolder, swapAway, swapTarget;
void SwapForALink(const std::string& name) {
  const std::string path = swapFolder;
  if (name != path.substr(platform::NameStart(path))) return;
  unixside::SwapForLink(path, swapAway, swapTarget);
}

TEST(Walk, AFolderSwappedForALinkAfterItWasOpenedIsStillWalkedWhereItWas) {
  if (!unixside::Available()) GTEST_SKIP() << "no symbolic links to make here";
  for (size_t readers : {0, 1, 2, 8}) {
    testtree::TempDir tmp;
    const std::string root = tmp / "root";
    for (const char* d : {"root", "root/victim", "root/victim/sub", "decoy", "decoy/sub"}) testtree::MakeDir(tmp / d);
    for (const char* f : {"root/victim/v.txt", "root/victim/sub/s.txt", "decoy/d.txt", "decoy/sub/ds.txt"})
      testtree::WriteFile(tmp / f);
    swapFolder = tmp / "root/victim";
    swapAway = tmp / "moved-victim";
    swapTarget = tmp / "decoy";
    platform::SetFolderOpenedHook(SwapForALink);
    Recorder r;
    r.find.FolderName = root;
    r.find.ReaderThreads = readers;
    r.find.Execute();
    platform::SetFolderOpenedHook(nullptr);
    unixside::RemoveTree(tmp.Path());
    // The folder's files are those it held when it was opened; the link's
    // folder is never reached.
    SCOPED_TRACE(std::to_string(readers) + " readers");
    ExpectWalk(root, r.found, {{"victim", "v.txt"}, {"victim/sub", "s.txt"}});
  }
}

#ifndef _WIN32
// Child process: walks `root` as an unprivileged user and exits 0 when the
// unreadable folders were reported, once each, and the rest was listed.
[[noreturn]] void WalkWithoutRights(const std::string& root) {
  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(2);
  TFindFile find(nullptr);
  find.FolderName = root;
  std::vector<std::string> found, reported;
  find.OnFind = [&](const String& name, const String& path, TSearchRec, bool&) {
    found.push_back(path.substr(root.size()) + name);
  };
  find.OnFolderError = [&](const String& path, const String&, bool start) {
    reported.push_back((start ? "start " : "") + path.substr(root.size()));
  };
  find.Execute();
  std::sort(found.begin(), found.end());
  std::sort(reported.begin(), reported.end());
  const bool ok = found == std::vector<std::string>{"/open/b.txt", "/z.txt"} &&
                  reported == std::vector<std::string>{"/locked/", "/nosearch/"};
  if (!ok) {
    for (const auto& f : found) std::fprintf(stderr, "found %s\n", f.c_str());
    for (const auto& f : reported) std::fprintf(stderr, "reported %s\n", f.c_str());
  }
  std::_Exit(ok ? 0 : 1);
}

TEST(Walk, FoldersThatCannotBeReadAreReportedAndPassedOver) {
  testtree::TempDir tmp;
  const std::string root = tmp / "root";
  for (const char* d : {"root", "root/locked", "root/nosearch", "root/open"}) testtree::MakeDir(tmp / d);
  for (const char* f : {"root/locked/l.txt", "root/nosearch/n.txt", "root/open/b.txt", "root/z.txt"})
    testtree::WriteFile(tmp / f);
  ASSERT_EQ(chmod(tmp.Path().c_str(), 0755), 0);
  ASSERT_EQ(chmod((tmp / "root/locked").c_str(), 0), 0);
  ASSERT_EQ(chmod((tmp / "root/nosearch").c_str(), 0644), 0);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(WalkWithoutRights(root), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
