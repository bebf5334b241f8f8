// The open folders of a walk: jobs open within what they were granted and
// the budget under pins and releases, the starting folder is never
// released, and a released folder that is no longer the one it was is lost,
// never opened elsewhere.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "findfile/walk/OpenFolders.h"
#include "findfile/walk/ReadJob.h"
#include "platform/Folder.h"
#include "platform/testing/FolderHooks.h"
#include "tests/support/TestTree.h"

namespace open_folders_test {

using platform::FolderEntry;
using platform::FolderStatus;
using walk::OpenFolders;
using Slot = OpenFolders::Slot;

const std::atomic<bool> kNeverStops{false};

// The most handles open at once during the jobs, as the system counts them,
// and the openings that found more open than the room counted (the job's
// grant included): measured at every opening (0 where handles cannot be
// counted). The jobs run on the test's thread, one at a time.
int handlesBefore = 0;
std::atomic<int> peakHandles{0};
const OpenFolders* countedBy = nullptr;
int beyondTheCount = 0;
void CountHandles(const std::string&) {
  const int open = testtree::OpenHandleCount() - handlesBefore - 1;  // the count's own listing
  int seen = peakHandles.load();
  while (open > seen && !peakHandles.compare_exchange_weak(seen, open)) {
  }
  if (countedBy && open > int(countedBy->Count())) ++beyondTheCount;
}

// A tree of slots over a real folder tree, read as a walk reads folders:
// each by a job granted by the room, the job's outcome taken back.
class SlotTree {
 public:
  SlotTree(const std::string& start, size_t budget) : open(budget), start_(start) {
    ReadFolder(root);
    EXPECT_TRUE(root.IsOpen()) << start;
  }

  // Reads `slot` through a job, as the walk does; kept open when it holds
  // subfolders.
  walk::ReadOutcome ReadFolder(Slot& slot, size_t spare = 0) {
    walk::ReadJob job;
    job.path = start_;
    OpenFolders::Grant grant;
    EXPECT_EQ(open.Reserve(slot, spare, job, grant, nullptr), OpenFolders::kGranted)
        << "no room with " << open.Count() << " counted";
    EXPECT_LE(open.Count(), open.Budget());
    walk::ReadOutcome outcome = walk::RunReadJob(job, kNeverStops, nullptr);
    open.Take(slot, grant, outcome);
    if (outcome.status.Ok()) {
      slot.identity = outcome.identity;
      if (slot.IsOpen()) open.Keep(slot);
      FolderEntry entry;
      std::vector<Slot*>& children = children_[&slot];
      for (size_t i = 0; i < outcome.listing->Subfolders(); ++i) {
        outcome.listing->Subfolder(i, entry);
        slots.emplace_back(new Slot);
        Slot& child = *slots.back();
        child.parent = &slot;
        child.depth = slot.depth + 1;
        child.origin = entry;
        children.push_back(&child);
      }
    }
    return outcome;
  }
  const std::vector<Slot*>& Children(Slot& slot) { return children_[&slot]; }

  OpenFolders open;
  Slot root;
  std::vector<std::unique_ptr<Slot>> slots;

 private:
  std::string start_;
  std::map<Slot*, std::vector<Slot*>> children_;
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
    handlesBefore = before;
    peakHandles = 0;
    beyondTheCount = 0;
    platform::SetFolderOpenedHook(before > 0 ? CountHandles : nullptr);
    {
      SlotTree tree(tmp.Path(), budget);
      countedBy = &tree.open;
      // Every folder of the first level read and kept (each has subfolders
      // to come), then their subfolders in turn: the budget releases the
      // first level, which opens again when its subfolders' turn comes.
      std::vector<Slot*> level1 = tree.Children(tree.root);
      ASSERT_EQ(level1.size(), 8u);
      for (Slot* s : level1) {
        ASSERT_TRUE(tree.ReadFolder(*s).status.Ok());
        ASSERT_TRUE(tree.root.IsOpen()) << "budget " << budget;
        // What the room counts is what is open: nothing is left uncounted.
        if (before > 0) {
          EXPECT_EQ(testtree::OpenHandleCount() - before, int(tree.open.Count()));
        }
      }
      tree.open.Done(tree.root);
      EXPECT_TRUE(tree.root.IsOpen()) << "the starting folder was closed";
      for (Slot* s : level1) {
        for (Slot* sub : tree.Children(*s)) {
          ASSERT_TRUE(tree.ReadFolder(*sub).status.Ok()) << "budget " << budget;
          tree.open.Done(*sub);
          EXPECT_LE(tree.open.Count(), budget);
        }
        tree.open.Done(*s);
        ASSERT_TRUE(tree.root.IsOpen()) << "budget " << budget;
        if (before > 0) {
          EXPECT_EQ(testtree::OpenHandleCount() - before, int(tree.open.Count()));
        }
      }
      EXPECT_LE(tree.open.Peak(), budget);
      // No release takes the starting folder.
      while (tree.open.ReleaseOne(nullptr)) {
      }
      EXPECT_TRUE(tree.root.IsOpen());
      countedBy = nullptr;
    }
    platform::SetFolderOpenedHook(nullptr);
    EXPECT_LE(peakHandles.load(), int(budget)) << "budget " << budget;
    EXPECT_EQ(beyondTheCount, 0) << "a job opened beyond its grant, budget " << budget;
  }
  if (before > 0) {
    EXPECT_EQ(testtree::OpenHandleCount(), before);
  }
}

TEST(OpenFolders, APinnedFolderIsNotReleased) {
  testtree::TempDir tmp;
  MakeWideTree(tmp);
  SlotTree tree(tmp.Path(), walk::kMinBudget);
  std::vector<Slot*> level1 = tree.Children(tree.root);
  ASSERT_TRUE(tree.ReadFolder(*level1[0]).status.Ok());
  // A job granted through level 1's first folder pins it: no release takes
  // it, and the budget is full.
  Slot& x = *tree.Children(*level1[0])[0];
  walk::ReadJob job;
  OpenFolders::Grant grant;
  ASSERT_EQ(tree.open.Reserve(x, 0, job, grant, nullptr), OpenFolders::kGranted);
  EXPECT_FALSE(tree.open.ReleaseOne(nullptr));
  walk::ReadJob other;
  OpenFolders::Grant otherGrant;
  EXPECT_EQ(tree.open.Reserve(*level1[1], 0, other, otherGrant, nullptr), OpenFolders::kNoRoom);
  EXPECT_TRUE(level1[0]->IsOpen());
  walk::ReadOutcome outcome = walk::RunReadJob(job, kNeverStops, nullptr);
  tree.open.Take(x, grant, outcome);
  EXPECT_TRUE(tree.open.ReleaseOne(&x));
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
    std::vector<Slot*> level1 = tree.Children(tree.root);
    Slot& d = *level1[0];
    ASSERT_TRUE(tree.ReadFolder(d).status.Ok());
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
    Slot& x = *tree.Children(d)[0];
    walk::ReadJob job;
    OpenFolders::Grant grant;
    ASSERT_EQ(tree.open.Reserve(x, 0, job, grant, nullptr), OpenFolders::kGranted);
    ASSERT_EQ(job.reopen.size(), 1u) << c.name;
    walk::ReadOutcome outcome = walk::RunReadJob(job, kNeverStops, nullptr);
    EXPECT_FALSE(outcome.status.Ok()) << c.name;
    EXPECT_EQ(outcome.lostAt, 0u) << c.name;
    EXPECT_EQ(outcome.Handles(), 0u) << c.name;
    tree.open.Take(x, grant, outcome);
    EXPECT_TRUE(d.lost) << c.name;
    EXPECT_FALSE(d.IsOpen()) << c.name;
    // Never granted through it again.
    Slot& y = *tree.Children(d)[1];
    walk::ReadJob again;
    OpenFolders::Grant againGrant;
    const Slot* lost = nullptr;
    EXPECT_EQ(tree.open.Reserve(y, 0, again, againGrant, &lost), OpenFolders::kLost) << c.name;
    EXPECT_EQ(lost, &d) << c.name;
    EXPECT_EQ(d.lostStatus.kind, outcome.status.kind) << c.name;
  }
}
#endif

}  // namespace open_folders_test
