// Folders whose names a POSIX file system holds and Windows cannot make, as
// Wine shows them (Windows build): each is entered where it lies, and its
// file is listed under the folder's name.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "findfile/FindFile.h"
#include "tests/support/TestTree.h"
#include "tests/platform/UnixSide.h"

namespace {

// The names, each the text of its folder in the list too.
const char* const kNames[] = {
    "a*b", "q?", "c:d", "e\"f", "g<h", "i>j", "k|l",
    "dot.",      // beside "dot"
    "blank ",    // beside "blank"
    "back\\sl",  // beside the folder sl in the folder back: the same path as a text
    "line\nfeed",
};

TEST(WalkPosixNames, FoldersWithNamesWindowsCannotMakeAreEnteredAndListed) {
  if (!unixside::Available()) GTEST_SKIP() << "names like these are made on a POSIX file system";
  testtree::TempDir tmp;
  const std::string root = tmp / "root";
  testtree::MakeDir(root);
  std::vector<std::pair<std::string, std::string>> expected;  // folder text, file
  int n = 0;
  auto add = [&](const std::string& name) {
    const std::string file = "f" + std::to_string(n++) + ".txt";
    unixside::MakeFolderWithFile(root, name, file);
    expected.push_back({root + "\\" + name + "\\", file});
  };
  for (const char* name : kNames) add(name);
  for (const char* name : {"dot", "blank", "back"}) add(name);
  unixside::MakeFolderWithFile(root + "\\back", "sl", "in-sl.txt");
  expected.push_back({root + "\\back\\sl\\", "in-sl.txt"});

  TFindFile find(nullptr);
  find.FolderName = root;
  std::vector<std::pair<std::string, std::string>> found;
  find.OnFind = [&](const String& name, const String& path, TSearchRec, bool&) { found.push_back({path, name}); };
  std::vector<std::string> errors;
  find.OnFolderError = [&](const String& path, const String& reason, bool) { errors.push_back(path + ": " + reason); };
  find.Execute();
  unixside::RemoveTree(root);

  std::sort(found.begin(), found.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
  EXPECT_EQ(errors, std::vector<std::string>{});
}

}  // namespace
