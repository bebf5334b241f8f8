// The open folders of a walk: the handle budget under pins and releases, the
// starting folder that is never released, and a released folder that is no
// longer the one it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "findfile/OpenFolders.h"
#include "platform/Folder.h"
#include "tests/support/TestTree.h"

namespace open_folders_test {

using platform::FolderEntry;
using platform::FolderStatus;
using walk::OpenFolders;

struct TestSlot final : OpenFolders::Slot {
  FolderEntry origin;
  FolderEntry Origin() const override { return origin; }
};

// A tree of slots over a real folder tree, opened as a walk opens folders:
// each subfolder through its open parent, within the room's budget.
class SlotTree {
 public:
  SlotTree(const std::string& start, size_t budget) : open(budget) {
    root.reset(new TestSlot);
    open.BeginOpen(nullptr);
    const bool opened = root->folder.Open(start).Ok();
    open.EndOpen(nullptr, opened);
    EXPECT_TRUE(opened) << start;
    root->identity = root->folder.Identity();
    open.Keep(*root);
  }

  // The subfolders of `parent`, read through its open handle, each a slot
  // not opened yet.
  std::vector<TestSlot*> Children(TestSlot& parent) {
    std::vector<TestSlot*> out;
    EXPECT_TRUE(parent.IsOpen());
    FolderEntry entry;
    while (parent.folder.Next(entry).Ok()) {
      if (!entry.IsDirectory()) continue;
      slots.emplace_back(new TestSlot);
      TestSlot& child = *slots.back();
      child.parent = &parent;
      child.depth = parent.depth + 1;
      child.origin = entry;
      out.push_back(&child);
    }
    parent.unopenedChildren = out.size();
    return out;
  }

  // Opens `child` as the walk does: its parent opened again if released,
  // room made, the parent pinned during the opening; kept while
  // `subfolders` are still to come through it.
  FolderStatus Open(TestSlot& child, size_t subfolders) {
    TestSlot& parent = static_cast<TestSlot&>(*child.parent);
    FolderStatus status = open.Reopen(parent);
    if (!status.Ok()) return status;
    EXPECT_TRUE(open.MakeRoom(&parent)) << "no room with " << open.Count() << " open";
    open.BeginOpen(&parent);
    // A second folder pinned meanwhile is never released under the pin.
    EXPECT_FALSE(open.ReleaseOne(&child) && !parent.IsOpen()) << "a pinned folder was released";
    status = child.folder.OpenChild(parent.folder, child.origin);
    open.EndOpen(&parent, status.Ok());
    if (!status.Ok()) return status;
    child.identity = child.folder.Identity();
    --parent.unopenedChildren;
    open.CloseIfDone(parent);
    child.unopenedChildren = subfolders;
    if (subfolders == 0)
      open.Close(child);
    else
      open.Keep(child);
    return status;
  }

  OpenFolders open;
  std::unique_ptr<TestSlot> root;
  std::vector<std::unique_ptr<TestSlot>> slots;
};

// Eight folders side by side, each with two subfolders of a subfolder.
void MakeWideTree(const testtree::TempDir& tmp) {
  for (int i = 0; i < 8; ++i) {
    const std::string d = "d" + std::to_string(i);
    for (const char* rel : {"", "/x", "/y", "/x/z"}) testtree::MakeDir(tmp / (d + rel));
  }
}

TEST(OpenFolders, HandlesStayWithinTheBudgetUnderPinsAndReleasesAndTheStartingFolderStaysOpen) {
  testtree::TempDir tmp;
  MakeWideTree(tmp);
  const int before = testtree::OpenHandleCount();
  for (size_t budget : {walk::kMinBudget, size_t(4), size_t(6)}) {
    SlotTree tree(tmp.Path(), budget);
    // Every folder of the first level opened and kept (each has subfolders
    // to come), then their subfolders in turn: the budget releases the
    // first level, which opens again when its subfolders' turn comes.
    std::vector<TestSlot*> level1 = tree.Children(*tree.root);
    ASSERT_EQ(level1.size(), 8u);
    for (TestSlot* s : level1) {
      ASSERT_TRUE(tree.Open(*s, 2).Ok());
      ASSERT_TRUE(tree.root->IsOpen()) << "budget " << budget;
      if (before > 0) {
        EXPECT_EQ(testtree::OpenHandleCount() - before, int(tree.open.Count()));
      }
    }
    EXPECT_FALSE(tree.open.CloseIfDone(*tree.root)) << "the starting folder was closed";
    for (TestSlot* s : level1) {
      ASSERT_TRUE(tree.open.Reopen(*s).Ok()) << "budget " << budget;
      for (TestSlot* sub : tree.Children(*s)) {
        ASSERT_TRUE(tree.Open(*sub, 0).Ok()) << "budget " << budget;
        EXPECT_LE(tree.open.Count(), budget);
      }
      ASSERT_TRUE(tree.root->IsOpen()) << "budget " << budget;
      if (before > 0) {
        EXPECT_EQ(testtree::OpenHandleCount() - before, int(tree.open.Count()));
      }
    }
    EXPECT_LE(tree.open.Peak(), budget);
    // Only the starting folder is left, and no release takes it.
    EXPECT_EQ(tree.open.Count(), 1u) << "budget " << budget;
    EXPECT_FALSE(tree.open.ReleaseOne(nullptr));
    EXPECT_TRUE(tree.root->IsOpen());
  }
  if (before > 0) {
    EXPECT_EQ(testtree::OpenHandleCount(), before);
  }
}

TEST(OpenFolders, APinnedFolderIsNotReleased) {
  testtree::TempDir tmp;
  MakeWideTree(tmp);
  SlotTree tree(tmp.Path(), walk::kMinBudget);
  std::vector<TestSlot*> level1 = tree.Children(*tree.root);
  ASSERT_TRUE(tree.Open(*level1[0], 2).Ok());
  // Level 1's first folder is kept and pinned, as while a thread opens a
  // subfolder through it: no release takes it, and the budget is full.
  tree.open.BeginOpen(level1[0]);
  EXPECT_FALSE(tree.open.ReleaseOne(nullptr));
  EXPECT_FALSE(tree.open.MakeRoom(nullptr));
  EXPECT_TRUE(level1[0]->IsOpen());
  tree.open.EndOpen(level1[0], false);
  EXPECT_TRUE(tree.open.ReleaseOne(nullptr));
  EXPECT_FALSE(level1[0]->IsOpen());
  EXPECT_LE(tree.open.Peak(), walk::kMinBudget);
}

#ifndef _WIN32
// (Windows refuses to move a folder while anything below it is open.)
TEST(OpenFolders, AReleasedFolderThatIsNoLongerTheOneItWasIsLostNotOpenedElsewhere) {
  struct Case {
    const char* name;
    bool replace;  // another folder made under its name after it moved away
  };
  for (const Case& c : {Case{"moved away", false}, Case{"replaced", true}}) {
    testtree::TempDir tmp;
    MakeWideTree(tmp);
    SlotTree tree(tmp.Path(), walk::kMinBudget);
    std::vector<TestSlot*> level1 = tree.Children(*tree.root);
    TestSlot& d = *level1[0];
    ASSERT_TRUE(tree.Open(d, 2).Ok());
    if (c.replace && d.identity == platform::FolderIdentity{}) continue;  // the system tells no identity
    ASSERT_TRUE(tree.open.ReleaseOne(nullptr));
    const std::string path = tmp / d.origin.name;
    // The old folder is kept elsewhere, so that the new one cannot reuse
    // its identity.
    ASSERT_EQ(std::rename(path.c_str(), (tmp / "elsewhere").c_str()), 0);
    if (c.replace) {
      testtree::MakeDir(path);
      testtree::MakeDir(path + "/x");
    }
    const FolderStatus status = tree.open.Reopen(d);
    EXPECT_FALSE(status.Ok()) << c.name;
    EXPECT_TRUE(d.lost) << c.name;
    EXPECT_FALSE(d.IsOpen()) << c.name;
    EXPECT_EQ(tree.open.Reopen(d).kind, status.kind) << c.name;
    EXPECT_EQ(tree.open.Count(), 1u) << c.name;
  }
}
#endif

}  // namespace open_folders_test
