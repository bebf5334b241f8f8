// The folder seam over Win32 under the walk (Windows build, under Wine):
// readers side by side, names that differ only in case, and names Windows
// cannot hold whose short names collide. Each folder is listed once, where
// it lies, or told as a folder that cannot be read; none is lost in silence.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "findfile/walk/FolderWalk.h"
#include "platform/Folder.h"
#include "platform/testing/FolderHooks.h"
#include "tests/platform/UnixSide.h"
#include "tests/support/TestTree.h"

namespace {

struct Walked {
  std::vector<std::pair<std::string, std::string>> files;  // folder, name, in the order handed out
  std::vector<std::string> errors;                          // folders that could not be read
};

Walked Walk(const std::string& root, size_t readers) {
  FolderWalk::Options options;
  options.readers = readers;
  options.enter = [](const platform::FolderEntry& e) {
    return e.IsDirectory() && !e.IsLink() && !e.name.empty() && e.name[0] != '.';
  };
  FolderWalk walk(root + "\\", std::move(options));
  Walked walked;
  for (;;) {
    const FolderWalk::Step step = walk.Next();
    if (step == FolderWalk::kEnd) break;
    if (step == FolderWalk::kFolderError) {
      walked.errors.push_back(walk.Folder());
      continue;
    }
    if (!walk.Entry().IsDirectory()) walked.files.push_back({walk.Folder(), walk.Entry().name});
  }
  return walked;
}

// Lifts the system's limit of one reader for the life of a test.
struct ReadersSideBySide {
  ReadersSideBySide() { platform::SetConcurrentFolderReadsLifted(true); }
  ~ReadersSideBySide() { platform::SetConcurrentFolderReadsLifted(false); }
};

// With the limit lifted, 2 and 8 readers open, identify and convert side by
// side: every file comes once, in the order of the walk without readers.
TEST(WalkReadersWin32, SideBySideTheyHandOutWhatTheWalkWithoutReadersDoes) {
  testtree::TempDir tmp;
  const std::string root = tmp / "root";
  testtree::MakeDir(root);
  for (int a = 0; a < 12; ++a) {
    const std::string top = root + "\\top-" + std::to_string(a);
    testtree::MakeDir(top);
    for (int f = 0; f < 15; ++f) testtree::WriteFile(top + "\\f" + std::to_string(f) + ".txt");
    for (int b = 0; b < 4; ++b) {
      const std::string sub = top + "\\sub-" + std::to_string(b);
      testtree::MakeDir(sub);
      for (int f = 0; f < 10; ++f) testtree::WriteFile(sub + "\\g" + std::to_string(f) + ".dat");
      testtree::MakeDir(sub + "\\empty");
    }
  }
  testtree::WriteFile(root + "\\top.txt");
  const size_t total = 12 * 15 + 12 * 4 * 10 + 1;

  const Walked alone = Walk(root, 0);
  ASSERT_EQ(alone.files.size(), total);
  EXPECT_TRUE(alone.errors.empty());
  std::map<std::pair<std::string, std::string>, int> seen;
  for (const auto& file : alone.files) ++seen[file];
  EXPECT_EQ(seen.size(), total) << "a file handed out twice";

  ReadersSideBySide lifted;
  ASSERT_EQ(platform::ConcurrentFolderReads(), 0u);
  for (const size_t readers : {2u, 8u}) {
    for (int round = 0; round < 3; ++round) {
      const Walked walked = Walk(root, readers);
      EXPECT_EQ(walked.files, alone.files) << readers << " readers, round " << round;
      EXPECT_TRUE(walked.errors.empty()) << readers << " readers";
    }
  }
}

// The folders of a POSIX file system, made on its own side: each walk with 0
// and 2 readers.
class PosixFoldersWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!unixside::Available()) GTEST_SKIP() << "such names are made on a POSIX file system";
    root_ = tmp_ / "root";
    testtree::MakeDir(root_);
  }
  void TearDown() override {
    if (unixside::Available()) unixside::RemoveTree(root_);
  }

  testtree::TempDir tmp_;
  std::string root_;
};

// Two folders whose names differ only in case, side by side: each listed
// once, with its own file.
TEST_F(PosixFoldersWin32, NamesThatDifferInCaseAreEachTheirOwnFolder) {
  unixside::MakeFolderWithFile(root_, "Dir", "upper.txt");
  unixside::MakeFolderWithFile(root_, "dir", "lower.txt");
  unixside::MakeFolderWithFile(root_ + "\\Dir", "Sub", "upper-sub.txt");
  unixside::MakeFolderWithFile(root_ + "\\dir", "sub", "lower-sub.txt");
  std::map<std::pair<std::string, std::string>, int> expected = {
      {{root_ + "\\Dir\\", "upper.txt"}, 1},
      {{root_ + "\\dir\\", "lower.txt"}, 1},
      {{root_ + "\\Dir\\Sub\\", "upper-sub.txt"}, 1},
      {{root_ + "\\dir\\sub\\", "lower-sub.txt"}, 1},
  };
  ReadersSideBySide lifted;
  for (const size_t readers : {0u, 2u}) {
    const Walked walked = Walk(root_, readers);
    std::map<std::pair<std::string, std::string>, int> got;
    for (const auto& file : walked.files) ++got[file];
    EXPECT_EQ(got, expected) << readers << " readers";
    EXPECT_TRUE(walked.errors.empty()) << readers << " readers";
  }
}

// The short name the system gives the entry `name` (wide) of `folder`;
// empty when it gives none.
std::string ShortNameOf(const std::string& folder, const std::wstring& name) {
  std::wstring pattern;
  pattern.resize(MultiByteToWideChar(CP_ACP, 0, folder.c_str(), -1, nullptr, 0));
  MultiByteToWideChar(CP_ACP, 0, folder.c_str(), -1, &pattern[0], int(pattern.size()));
  pattern.resize(pattern.size() - 1);
  pattern += L"\\*";
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return std::string();
  std::string result;
  do {
    if (name == data.cFileName) {
      for (const wchar_t* c = data.cAlternateFileName; *c; ++c) result += char(*c);
      break;
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return result;
}

// Names no NT name holds: two that differ only in case (one short name for
// both), and one whose short name a real folder beside it bears. Each
// folder is listed once with its own file, or told as a folder that cannot
// be read; no file is listed under another folder, none lost in silence.
TEST_F(PosixFoldersWin32, FoldersWhoseShortNamesCollideAreListedOrTold) {
  unixside::MakeFolderWithFile(root_, "onlyA*B", "upper.txt");
  unixside::MakeFolderWithFile(root_, "onlya*b", "lower.txt");
  unixside::MakeFolderWithFile(root_, "q*r", "odd.txt");
  const std::string shortName = ShortNameOf(root_, L"q*r");
  ASSERT_FALSE(shortName.empty()) << "no short name for q*r";
  unixside::MakeFolderWithFile(root_, shortName, "real.txt");
  const std::vector<std::pair<std::string, std::string>> folders = {
      {"onlyA*B", "upper.txt"}, {"onlya*b", "lower.txt"}, {"q*r", "odd.txt"}, {shortName, "real.txt"}};

  ReadersSideBySide lifted;
  for (const size_t readers : {0u, 2u}) {
    SCOPED_TRACE(std::to_string(readers) + " readers, short name " + shortName);
    const Walked walked = Walk(root_, readers);
    std::map<std::pair<std::string, std::string>, int> got;
    for (const auto& file : walked.files) ++got[file];
    std::map<std::string, int> told;
    for (const auto& folder : walked.errors) ++told[folder];
    for (const auto& [folder, file] : folders) {
      const std::string path = root_ + "\\" + folder + "\\";
      const int listed = got.count({path, file}) ? got.at({path, file}) : 0;
      const int reported = told.count(path) ? told.at(path) : 0;
      EXPECT_EQ(listed + reported, 1) << folder << ": listed " << listed << " times, told " << reported;
      got.erase({path, file});
    }
    EXPECT_TRUE(got.empty()) << "listed elsewhere: " << got.begin()->first.first << got.begin()->first.second;
    // Opened by their file IDs, which name each alone, all are listed.
    EXPECT_TRUE(walked.errors.empty()) << walked.errors.front();
  }
}

}  // namespace
