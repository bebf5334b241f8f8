// The open folders of a walk: how many handles it may hold, which folders
// stay open for subfolders still to be opened through them, and which a
// read job opens again.
//
// Contract:
// - Threads: the calling thread alone; no lock, and no system call: a
//   folder released or done is not closed here but handed, with the next
//   job granted, to that job to close (ReadJob::toClose), or left to the
//   walk's end.
// - Budget: every handle is counted, from the grant of the job that may open
//   it (Reserve) until the job that closes it has been taken back; the count
//   never exceeds the budget, so neither do the handles open at once.
// - Release: a folder kept open (Keep) for subfolders still to come may be
//   released for the budget, shallowest first, unless a job is opening
//   through it now (pinned) or it is the starting folder.
// - The starting folder (the slot without a parent) is never released: it
//   is opened once, by its path, and stays open until the walk ends, so a
//   reopening always has an anchor and never goes by a path again.
// - A folder released is opened again by the job that needs it, name by
//   name from its nearest open ancestor, and only if it is still the folder
//   it was (ReadJob.h); one that is not, or cannot be opened again for a
//   reason of the tree, is lost for good (its status kept), and no job is
//   granted through it again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "findfile/walk/ReadJob.h"
#include "platform/Folder.h"

namespace walk {

// Handles the process keeps for everything but the walk (the list being
// saved, a started document viewer, the system's own).
constexpr size_t kReservedHandles = 16;
// The fewest open folders a walk needs: the starting folder, which stays
// open, and a reopening's two steps.
constexpr size_t kMinBudget = 1 + kHandlesOfReopening;

// The handle budget for a walk that asks for `requested` (0: what the
// system allows, less kReservedHandles); never below kMinBudget.
size_t HandleBudget(size_t requested);

class OpenFolders {
 public:
  // One folder read or to be read; the walk's folder record holds it.
  struct Slot {
    Slot* parent = nullptr;  // nullptr: the starting folder
    uint32_t depth = 0;
    platform::FolderEntry origin;       // its entry in the parent, by which it is opened
    platform::FolderIdentity identity;  // taken when it was first read
    std::shared_ptr<platform::Folder> handle;  // set while open
    size_t pins = 0;     // jobs granted through it, not yet taken back
    bool kept = false;   // open and releasable for the budget
    bool done = false;   // no more subfolders through it: closed once unpinned
    bool lost = false;   // cannot be opened again: lostStatus
    platform::FolderStatus lostStatus;

    bool IsOpen() const { return handle != nullptr; }
  };

  // What a job was granted, until it is taken back.
  struct Grant {
    Slot* anchor = nullptr;       // pinned; nullptr for the starting folder
    std::vector<Slot*> reopened;  // the released folders it opens again, outermost first
    size_t handles = 0;           // counted for it
  };

  enum Reserved { kGranted, kNoRoom, kLost };

  explicit OpenFolders(size_t budget) : budget_(budget) {}
  ~OpenFolders();
  OpenFolders(const OpenFolders&) = delete;
  OpenFolders& operator=(const OpenFolders&) = delete;

  size_t Budget() const { return budget_; }
  size_t Count() const { return count_; }
  size_t Peak() const { return peak_; }
  // Whether `handles` more fit now without a release.
  bool Fits(size_t handles) const { return count_ + handles <= budget_; }

  // Grants the job that reads `target` (not open; its parent's chain
  // leads to an open ancestor, or it is the starting folder): room made for
  // its handles with `spare` more left over, releasing kept folders if need
  // be; the nearest open ancestor pinned; `job`'s anchor, reopening and
  // closings filled in. kNoRoom: nothing granted (only releases made).
  // kLost: a folder on the way is lost, `lost` names it.
  Reserved Reserve(Slot& target, size_t spare, ReadJob& job, Grant& grant, const Slot** lost);
  // The job of `target` came back with `outcome`: its grant given back, the
  // anchor unpinned, the handles it left open booked (its parent opened
  // again kept; the folder open, neither kept nor done) and taken from the
  // outcome; a folder it found no longer the one it was lost, with
  // `target`'s parent. `unclosed`: the handles it was given to close and
  // did not (a job withdrawn before it ran), counted again until the next.
  void Take(Slot& target, Grant& grant, ReadOutcome& outcome,
            std::vector<std::shared_ptr<platform::Folder>>* unclosed = nullptr);

  // `slot`, open, stays open for subfolders still to come: releasable.
  void Keep(Slot& slot);
  // No more subfolders come through `slot`: closed (now, or once no job
  // opens through it), unless it is the starting folder.
  void Done(Slot& slot);
  // `slot` goes away: it must not be pinned; its handle, if open, is closed.
  void Forget(Slot& slot);
  // Closes the shallowest kept folder other than `keep`, the starting
  // folder and pinned ones; false when there is none.
  bool ReleaseOne(const Slot* keep);
  // The system refused a handle below the budget: the budget becomes what
  // is open now (never below kMinBudget).
  void ShrinkToOpen();

 private:
  void Counted(size_t n);
  void CloseLater(Slot& slot);

  size_t budget_;
  size_t count_ = 0;
  size_t peak_ = 0;
  std::vector<Slot*> kept_;  // at most the budget, so a scan is cheap
  // Released or done, and not yet handed to a job to close; counted.
  std::vector<std::shared_ptr<platform::Folder>> closing_;
};

}  // namespace walk
