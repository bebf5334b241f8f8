// A read folder's entries, as one read gave them, until the walk hands them
// out.
//
// Contract:
// - Threads: none of its own. One thread fills a listing (Add, SetEnd),
//   then hands it to another, which alone reads it from then on; nothing is
//   shared while both could touch it.
// - Memory: entries and their texts lie in blocks; a block goes back as soon
//   as every entry in it has been handed out (Next), so a folder of very many
//   files shrinks as its files go into the caller's list instead of staying
//   whole beside it. Blocks of the largest size come from the system's pages
//   (platform/Heap.h), which are the system's again the moment they are
//   freed, whichever thread took them.
// - Subfolders: the directory entries are also reachable in order ahead of
//   the hand-out (Subfolder), for reading them ahead; one that has been
//   handed out is no longer reachable.
// - Failures: Add throws std::bad_alloc and leaves the listing as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Folder.h"

namespace walk {

class Listing {
 public:
  Listing() = default;
  ~Listing();
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;

  // Appends `entry`; `status` is kOk, or kEntryFailed for an entry that
  // cannot be read (its name alone is then known).
  void Add(const platform::FolderEntry& entry, const platform::FolderStatus& status);
  // What ended the read: kEnd for the folder's end, or the failure that
  // stopped it.
  void SetEnd(const platform::FolderStatus& end) { end_ = end; }
  const platform::FolderStatus& End() const { return end_; }

  size_t Size() const { return added_; }
  // The memory the entries not yet handed out take, about.
  size_t Bytes() const { return bytes_; }

  // The next entry not yet handed out, into `entry`, with its status and its
  // index among the folder's entries; false after the last. Frees what lies
  // wholly before it.
  bool Next(platform::FolderEntry& entry, platform::FolderStatus& status, size_t& index);
  // Entries handed out so far.
  size_t Position() const { return taken_; }

  // The directory entries, in order (those whose status is kOk).
  size_t Subfolders() const { return subfolders_.size(); }
  // The index among the folder's entries of subfolder `i`.
  size_t SubfolderIndex(size_t i) const { return subfolders_[i].index; }
  // Subfolder `i`, which must not have been handed out yet, into `entry`.
  void Subfolder(size_t i, platform::FolderEntry& entry) const;

 private:
  struct Item;
  struct Block {
    char* memory;
    size_t bytes;
    bool pages;  // from TakePages, else from the heap
  };
  struct SubfolderRef {
    const Item* item;
    size_t index;
  };
  static Block NewBlock(size_t bytes);
  static void FreeBlock(Block& block) noexcept;
  char* TextRoom(size_t length);

  std::vector<Block> items_;  // blocks of Items, in order
  size_t itemsInLast_ = 0;    // used in the last block
  std::vector<Block> texts_;  // blocks of texts, in order; the texts lie in the order of the entries
  std::vector<size_t> textFirst_;  // for each text block, the first entry whose text lies in it
  size_t textUsed_ = 0;       // in the last text block
  std::vector<SubfolderRef> subfolders_;
  size_t added_ = 0, taken_ = 0;
  size_t takeBlock_ = 0, takenInBlock_ = 0;  // the hand-out's place in items_
  size_t textsFreed_ = 0;     // text blocks before this one are freed
  size_t bytes_ = 0;
  platform::FolderStatus end_{platform::FolderStatus::kEnd, 0};
};

}  // namespace walk
