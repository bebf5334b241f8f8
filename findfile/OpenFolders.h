// The open folders of a walk: how many handles it may hold, which folders
// stay open for subfolders still to be opened through them, and how a folder
// closed for the budget is opened again, only if it is still the folder it
// was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Folder.h"

namespace walk {

// Handles the process keeps for everything but the walk (the list being
// saved, a started document viewer, the system's own).
constexpr size_t kReservedHandles = 16;
// The fewest open folders a walk needs: the starting folder, which stays
// open, and a parent and its child, or two steps of a reopening.
constexpr size_t kMinBudget = 3;
// Handles a reopening holds at once besides the anchor it starts from: the
// step opened and the one before it.
constexpr size_t kHandlesPerReopenStep = 2;
// Handles a reader leaves to the folder the calling thread waits for: its
// own, and its parent's opened again.
constexpr size_t kHandlesForAwaited = 2;

// The handle budget for a walk that asks for `requested` (0: what the
// system allows, less kReservedHandles); never below kMinBudget.
size_t HandleBudget(size_t requested);

// Keeps the count of a walk's open folder handles within a budget.
//
// Contract (every call under the caller's one lock):
// - Every handle the walk opens is counted, from BeginOpen (before the
//   system call, so that threads opening at once never overrun) to Close.
// - A folder kept open (Keep) for subfolders still to come may be released
//   (closed) for the budget, shallowest first, unless it is pinned (a thread
//   is opening a subfolder through it now) or is the starting folder.
// - The starting folder (the slot without a parent) is never released: it
//   is opened once, by its path, and stays open until the walk ends, so a
//   reopening always has an anchor and never goes by a path again.
// - Reopen opens a released folder name by name from its nearest open
//   ancestor and checks each step's identity; a folder that is not the one
//   it was, or cannot be opened again for a reason of the tree, is lost for
//   good (its status kept) and never opened by any other way.
// - Peak() is the most handles counted at once; it stays within the budget
//   as long as the caller opens only after MakeRoom said yes.
class OpenFolders {
 public:
  // One read folder, open or not. The walk's folder record derives from it.
  struct Slot {
    Slot* parent = nullptr;  // nullptr: the starting folder
    uint32_t depth = 0;
    platform::Folder folder;
    platform::FolderIdentity identity;  // taken when it was first read
    size_t unopenedChildren = 0;        // subfolders still to open through it
    size_t pins = 0;                    // threads opening a subfolder through it now
    bool kept = false;                  // open and releasable for the budget
    bool lost = false;                  // cannot be opened again: lostStatus
    platform::FolderStatus lostStatus;

    // The entry in the parent by which this folder is opened again.
    virtual platform::FolderEntry Origin() const = 0;
    bool IsOpen() const { return folder.IsOpen(); }

   protected:
    ~Slot() = default;
  };

  explicit OpenFolders(size_t budget) : budget_(budget) {}

  size_t Budget() const { return budget_; }
  size_t Count() const { return count_; }
  size_t Peak() const { return peak_; }
  // Whether one more handle fits with `spare` more left over.
  bool Fits(size_t spare) const { return count_ + spare < budget_; }

  // Releases kept folders other than `keep` until one more handle fits;
  // false when it still does not.
  bool MakeRoom(const Slot* keep);
  // Closes the shallowest kept folder other than `keep`, the starting folder
  // and pinned ones; false when there is none.
  bool ReleaseOne(const Slot* keep);
  // The system refused a handle below the budget: the budget becomes what
  // is open now (never below kMinBudget).
  void ShrinkToOpen();

  // A handle is about to be opened through `parent` (nullptr: the starting
  // folder, by its path), outside the lock: counted and `parent` pinned.
  void BeginOpen(Slot* parent);
  // That open ended; a failed one gives its handle back.
  void EndOpen(Slot* parent, bool opened);

  // `slot`, open, stays open for subfolders still to come.
  void Keep(Slot& slot);
  // Closes `slot`'s handle, kept or not.
  void Close(Slot& slot);
  // Closes `slot` once no subfolder is still to come through it, unless it
  // is the starting folder; true when it closed.
  bool CloseIfDone(Slot& slot);

  // Makes `slot` open again if the budget released it (see above); kOk when
  // it is open. A shortage of handles or memory is returned for the caller
  // to cope with, and loses nothing.
  platform::FolderStatus Reopen(Slot& slot);

 private:
  void Counted();

  size_t budget_;
  size_t count_ = 0;
  size_t peak_ = 0;
  // Kept folders; at most the budget, so a scan is cheap.
  std::vector<Slot*> kept_;
};

}  // namespace walk
