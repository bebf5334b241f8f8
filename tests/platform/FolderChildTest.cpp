// A folder opened relative to its open parent, on both builds: it is the
// folder the parent's listing gave, or nothing.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/TestTree.h"
#include "tests/platform/UnixSide.h"
#include "platform/Folder.h"

using namespace platform;

namespace {

// The entry `name` of an open folder; fails the test when there is none.
FolderEntry EntryNamed(Folder& folder, const std::string& name) {
  FolderEntry entry;
  while (folder.Next(entry).Ok())
    if (entry.name == name) return entry;
  ADD_FAILURE() << "no entry " << name;
  return FolderEntry{};
}

TEST(FolderChild, HasTheIdentityOfTheSameFolderOpenedByItsPath) {
  // The walk checks a folder opened again against the identity it had.
  testtree::TempDir dir;
  testtree::MakeDir(dir / "a");
  testtree::MakeDir(dir / "b");
  Folder parent, byPath, other;
  ASSERT_TRUE(parent.Open(dir.Path()).Ok());
  ASSERT_TRUE(byPath.Open(dir / "a").Ok());
  ASSERT_TRUE(other.Open(dir / "b").Ok());
  Folder child;
  ASSERT_TRUE(child.OpenChild(parent, EntryNamed(parent, "a")).Ok());
  if (byPath.Identity() == FolderIdentity{}) GTEST_SKIP() << "the system gives no identity";
  EXPECT_EQ(child.Identity(), byPath.Identity());
  EXPECT_NE(child.Identity(), other.Identity());
}

TEST(FolderChild, AFolderSwappedForALinkAfterItWasListedIsGone) {
  if (!unixside::Available()) GTEST_SKIP() << "no symbolic links to make here";
  testtree::TempDir dir;
  for (const char* d : {"victim", "decoy"}) testtree::MakeDir(dir / d);
  testtree::WriteFile(dir / "decoy/d.txt");
  Folder parent;
  ASSERT_TRUE(parent.Open(dir.Path()).Ok());
  const FolderEntry victim = EntryNamed(parent, "victim");
  unixside::SwapForLink(dir / "victim", dir / "moved", dir / "decoy");
  Folder child;
  const FolderStatus status = child.OpenChild(parent, victim);
  EXPECT_EQ(status.kind, FolderStatus::kGone);
  EXPECT_FALSE(child.IsOpen());
  unixside::RemoveTree(dir.Path());
}

}  // namespace
