// The walk in code page 932 (Windows build, Japanese locale).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "findfile/FindFile.h"
#include "tests/support/TestTree.h"

namespace {

const std::string kTrailBackslash = "\x95\x5c";  // 表: its trail byte is a backslash byte

// The folder's last byte equals a backslash without being a separator. A check by bytes would
// think the path already ended in one and add none, or cut the character in half when trimming.
// Both spellings of the start must report the same path, with one real separator at the end.
TEST(WalkCp932, FolderEndingInTrailByte5CKeepsItsCharacter) {
  testtree::TempDir tmp;
  const std::string folder = tmp.Path() + "\\" + kTrailBackslash;
  testtree::MakeDir(folder);
  testtree::WriteFile(folder + "\\a.txt");
  for (const std::string& start : {folder, folder + "\\"}) {
    TFindFile find(nullptr);
    std::vector<std::string> paths;
    find.OnFind = [&](const String&, const String& path, TSearchRec, bool&) { paths.push_back(path); };
    find.FolderName = start;
    EXPECT_EQ(find.Execute(), 1) << start;
    EXPECT_EQ(paths, std::vector<std::string>{folder + "\\"}) << start;
  }
}

TEST(WalkCp932, DriveRootPathStaysAsItIs) {
  const std::string probe = "C:\\fennory-root-probe.txt";
  testtree::WriteFile(probe);
  TFindFile find(nullptr);
  find.FolderName = "C:\\";
  // Keeps the search to the root itself instead of the whole drive; the mask then leaves the probe
  // as the one match.
  find.IsFindSub = false;
  find.FileMask().Add("fennory-root-probe.txt");
  std::vector<std::string> paths;
  find.OnFind = [&](const String&, const String& path, TSearchRec, bool&) { paths.push_back(path); };
  const int count = find.Execute();
  testtree::RemoveTree(probe);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(paths, std::vector<std::string>{"C:\\"});
}

}  // namespace
