#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "FindFile.h"
#include "TestTree.h"

namespace {

const std::string kSep(1, platform::kPathSeparator);

// One reported file: the folder path and the file name.
struct Found {
  std::string path, name;
  bool operator==(const Found& o) const { return path == o.path && name == o.name; }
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

// The expected walk, built from the folder's own enumeration order: every
// file where it is met, each subfolder's files where its entry is met.
void ExpectedWalk(const std::string& path, bool withFolders, bool (*accept)(const std::string&),
                  std::vector<Found>& out) {
  platform::FolderEnum e;
  platform::DirEntry entry;
  for (bool more = e.First(path + "*.*", entry); more; more = e.Next(entry)) {
    const std::string name = entry.data.cFileName;
    if (entry.data.dwFileAttributes & platform::kAttrDirectory) {
      if (withFolders && name[0] != '.' && !(entry.data.dwFileAttributes & platform::kAttrReparsePoint))
        ExpectedWalk(path + name + kSep, withFolders, accept, out);
    } else if (accept(name)) {
      out.push_back({path, name});
    }
  }
}

bool AcceptAll(const std::string&) { return true; }
bool AcceptStarDotStar(const std::string& name) { return name[0] != '.' || name.find('.', 1) != std::string::npos; }

// a.txt, noext, .profile, .config.json, .git/x.txt, sub/b.txt, sub/deeper/c.txt, sub/deeper/.hide/d.txt
class WalkTree : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace testtree;
    for (const char* d : {".git", "sub", "sub/deeper", "sub/deeper/.hide", "empty"}) MakeDir(tmp / d);
    for (const char* f : {"a.txt", "noext", ".profile", ".config.json", ".git/x.txt", "sub/b.txt",
                          "sub/deeper/c.txt", "sub/deeper/.hide/d.txt"})
      WriteFile(tmp / f, f);
    root = tmp.Path() + kSep;
  }
  testtree::TempDir tmp;
  std::string root;
};

TEST_F(WalkTree, DepthFirstInEnumerationOrderSkippingDotFolders) {
  Recorder r;
  r.find.FolderName = tmp.Path();
  std::vector<Found> expected;
  ExpectedWalk(root, true, AcceptAll, expected);
  EXPECT_EQ(r.find.Execute(), 6);
  EXPECT_EQ(r.found, expected);
  EXPECT_EQ(r.find.FoundCount(), 6);
  // Sanity of the model: dot folders left out, dot files in.
  std::vector<std::string> names;
  for (const Found& f : r.found) names.push_back(f.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".config.json", ".profile", "a.txt", "b.txt", "c.txt", "noext"}));
}

TEST_F(WalkTree, DotFilesStillReachTheMaskTest) {
  Recorder r;
  r.find.FolderName = tmp.Path();
  r.find.FileMask().Add("*.*");
  std::vector<Found> expected;
  ExpectedWalk(root, true, AcceptStarDotStar, expected);
  EXPECT_EQ(r.find.Execute(), 5);  // .profile has an empty name part
  EXPECT_EQ(r.found, expected);
}

TEST_F(WalkTree, WithoutSubfoldersOnlyTheStartingFolder) {
  Recorder r;
  r.find.FolderName = tmp.Path();
  r.find.IsFindSub = false;
  std::vector<Found> expected;
  ExpectedWalk(root, false, AcceptAll, expected);
  EXPECT_EQ(r.find.Execute(), 4);
  EXPECT_EQ(r.found, expected);
}

TEST_F(WalkTree, PathEndsInExactlyOneSeparatorWithOrWithoutOne) {
  for (const std::string& folder : {tmp.Path(), tmp.Path() + kSep}) {
    Recorder r;
    r.find.FolderName = folder;
    r.find.IsFindSub = false;
    r.find.Execute();
    ASSERT_FALSE(r.found.empty());
    for (const Found& f : r.found) EXPECT_EQ(f.path, root) << folder;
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

TEST_F(WalkTree, MissingFolderGivesZero) {
  Recorder r;
  r.find.FolderName = tmp / "missing";
  EXPECT_EQ(r.find.Execute(), 0);
  EXPECT_TRUE(r.found.empty());
}

TEST_F(WalkTree, HandlerErrorReachesTheCaller) {
  Recorder r;
  r.find.FolderName = tmp.Path();
  // Raise in the deepest folder, where three enumerations are open.
  int openWhileRaising = 0;
  r.find.OnFind = [&](const String& name, const String&, TSearchRec, bool&) {
    if (name != "c.txt") return;
    openWhileRaising = testtree::OpenHandleCount();
    throw std::runtime_error("stop here");
  };
  const int openBefore = testtree::OpenHandleCount();
  EXPECT_THROW(r.find.Execute(), std::runtime_error);
  if (openBefore > 0) {  // the system can count open handles
    EXPECT_EQ(testtree::OpenHandleCount(), openBefore);
    EXPECT_GE(openWhileRaising, openBefore + 3);
  }
  r.find.OnFind = nullptr;
  EXPECT_EQ(r.find.Execute(), 6);
}

TEST(Construction, ValuesAndPublishedOrder) {
  const TDateTime before = Now();
  TFindFile find(nullptr);
  const TDateTime after = Now();
  EXPECT_EQ(find.FolderName, platform::kPathSeparator == '\\' ? "C:\\" : "/");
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

TEST(StripTrailingBackslash, RemovesAtMostOneSeparator) {
  struct Probe : TFindFile {
    using TFindFile::StripTrailingBackslash;
  };
  const std::string s = kSep;
  EXPECT_EQ(Probe::StripTrailingBackslash("a" + s), "a");
  EXPECT_EQ(Probe::StripTrailingBackslash("a" + s + s), "a" + s);
  EXPECT_EQ(Probe::StripTrailingBackslash("a"), "a");
  EXPECT_EQ(Probe::StripTrailingBackslash(""), "");
  EXPECT_EQ(Probe::StripTrailingBackslash(s), "");
}

TEST(Walk, FolderLinksAreNotEnteredSoALoopEnds) {
  testtree::TempDir tmp;
  testtree::MakeDir(tmp / "sub");
  testtree::WriteFile(tmp / "sub/f.txt");
  if (!testtree::MakeFolderLink(tmp.Path(), tmp / "sub/loop")) GTEST_SKIP() << "no folder links here";
  Recorder r;
  r.find.FolderName = tmp.Path();
  EXPECT_EQ(r.find.Execute(), 1);
  ASSERT_EQ(r.found.size(), 1u);
  EXPECT_EQ(r.found[0], (Found{tmp.Path() + kSep + "sub" + kSep, "f.txt"}));
}

TEST(Walk, DeepestTreeThePathLimitAllows) {
  // Windows: MAX_PATH (260) for the whole pattern; POSIX: PATH_MAX (4096).
  const size_t limit = platform::kPathSeparator == '\\' ? 259 : 4095;
  testtree::TempDir tmp;
  std::string path = tmp.Path();
  size_t depth = 0;
  while ((path + kSep + "d" + kSep + "*.*").size() <= limit) {
    path += kSep + "d";
    testtree::MakeDir(path);
    ++depth;
  }
  ASSERT_GT(depth, 10u);
  testtree::WriteFile(path + kSep + "f");
  Recorder r;
  r.find.FolderName = tmp.Path();
  EXPECT_EQ(r.find.Execute(), 1);
}

}  // namespace
