// A read folder's listing: every entry comes back as it went in, in order,
// with its status and index; its subfolders are reachable ahead of the
// hand-out; and the memory of what has been handed out goes back to the
// system while the rest is still to come.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#endif

#include "findfile/walk/Listing.h"
#include "platform/Folder.h"

namespace listing_test {

using platform::FolderEntry;
using platform::FolderStatus;
using walk::Listing;

// The memory the process holds in RAM now; 0 where it cannot be told.
size_t ResidentBytes() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.WorkingSetSize;
#else
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long size = 0, resident = 0;
  const bool read = std::fscanf(f, "%lu %lu", &size, &resident) == 2;
  std::fclose(f);
  return read ? resident * 4096 : 0;
#endif
}

// Entry `i` of the listings below: a name of any length from 1 to 300 bytes,
// every seventh a folder, every thirteenth one that cannot be read.
FolderEntry EntryOf(size_t i, FolderStatus& status) {
  FolderEntry e;
  e.name = std::to_string(i) + std::string(i % 300, char('a' + i % 26));
  e.systemName = i % 2 ? std::string("sys") + std::to_string(i) : std::string();
  e.attributes = i % 7 == 0 ? platform::kAttrDirectory : platform::kAttrArchive;
  e.size = i * 1000003;
  e.lastWriteTime.dwLowDateTime = uint32_t(i * 17);
  e.lastWriteTime.dwHighDateTime = uint32_t(i);
  e.mountedVolume = i % 49 == 0;
  status = i % 13 == 0 ? FolderStatus{FolderStatus::kEntryFailed, int(i)} : FolderStatus{};
  return e;
}

bool IsListedSubfolder(size_t i) { return i % 7 == 0 && i % 13 != 0; }

TEST(Listing, EveryEntryComesBackInOrderAndSubfoldersAreReachableAhead) {
  for (size_t count : {size_t(0), size_t(1), size_t(5000)}) {
    Listing listing;
    FolderStatus status;
    for (size_t i = 0; i < count; ++i) listing.Add(EntryOf(i, status), status);
    listing.SetEnd(FolderStatus{FolderStatus::kFailed, 5});
    ASSERT_EQ(listing.Size(), count);
    std::vector<size_t> subfolders;
    for (size_t i = 0; i < count; ++i)
      if (IsListedSubfolder(i)) subfolders.push_back(i);
    ASSERT_EQ(listing.Subfolders(), subfolders.size());
    size_t ahead = 0;  // the first subfolder still ahead of the hand-out
    FolderEntry got;
    size_t index = 0;
    for (size_t i = 0; i < count; ++i) {
      // Every subfolder still ahead reads as it went in.
      if (i % 500 == 0)
        for (size_t k = ahead; k < subfolders.size(); ++k) {
          ASSERT_EQ(listing.SubfolderIndex(k), subfolders[k]);
          FolderEntry sub;
          listing.Subfolder(k, sub);
          FolderStatus ignored;
          EXPECT_EQ(sub.name, EntryOf(subfolders[k], ignored).name);
          EXPECT_EQ(sub.systemName, EntryOf(subfolders[k], ignored).systemName);
        }
      ASSERT_TRUE(listing.Next(got, status, index)) << i;
      FolderStatus want;
      const FolderEntry expected = EntryOf(i, want);
      EXPECT_EQ(index, i);
      EXPECT_EQ(got.name, expected.name) << i;
      EXPECT_EQ(got.systemName, expected.systemName) << i;
      EXPECT_EQ(got.attributes, expected.attributes) << i;
      EXPECT_EQ(got.size, expected.size) << i;
      EXPECT_EQ(platform::TicksOf(got.lastWriteTime), platform::TicksOf(expected.lastWriteTime)) << i;
      EXPECT_EQ(got.mountedVolume, expected.mountedVolume) << i;
      EXPECT_EQ(status.kind, want.kind) << i;
      EXPECT_EQ(status.error, want.error) << i;
      if (ahead < subfolders.size() && subfolders[ahead] == i) ++ahead;
    }
    EXPECT_FALSE(listing.Next(got, status, index));
    EXPECT_EQ(listing.End().kind, FolderStatus::kFailed);
    EXPECT_EQ(listing.Bytes(), 0u);
  }
}

TEST(Listing, WhatWasHandedOutGoesBackToTheSystemWhileTheRestIsToCome) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's memory is its own";
#endif
  if (ResidentBytes() == 0) GTEST_SKIP() << "the process's memory cannot be told here";
  // About 100 MiB of entries of long names: a folder of a million files.
  constexpr size_t kEntries = 600000;
  constexpr size_t kMiB = size_t(1) << 20;
  FolderEntry entry;
  entry.attributes = platform::kAttrArchive;
  Listing listing;
  const size_t before = ResidentBytes();
  for (size_t i = 0; i < kEntries; ++i) {
    entry.name = std::to_string(i) + std::string(100, 'n');
    listing.Add(entry, FolderStatus{});
  }
  const size_t full = ResidentBytes();
  ASSERT_GT(full, before + 60 * kMiB) << "the listing did not take the memory it should";
  FolderStatus status;
  size_t index;
  for (size_t i = 0; i < kEntries * 3 / 4; ++i) ASSERT_TRUE(listing.Next(entry, status, index));
  const size_t handedOut = ResidentBytes();
  // Three quarters handed out: at least half of what it took is back.
  EXPECT_LT(handedOut, full - (full - before) / 2)
      << "before " << before / kMiB << " MiB, full " << full / kMiB << " MiB, three quarters out "
      << handedOut / kMiB << " MiB";
}

}  // namespace listing_test
