/*
 * Keeps a walk's count of open folder handles within its budget by closing folders that can later
 * be opened again through their ancestors. A handle is counted in BeginOpen, settled in EndOpen,
 * and may then be put in kept_, from which ReleaseOne picks what to close. Reopen brings such a
 * folder back, and Close takes its handle off the count.
 */
#include "findfile/OpenFolders.h"

#include <algorithm>
#include <cassert>
#include <cstdint>

namespace walk {

using platform::FolderStatus;

size_t HandleBudget(size_t requested) {
  size_t budget = requested;
  if (budget == 0) {
    const size_t free = platform::OpenFolderLimit();
    // 40 free gives 40 - 16 = 24; 20 free, not above 32, gives 10; 0 counts as no limit.
    budget = free == 0                     ? SIZE_MAX
             : free > 2 * kReservedHandles ? free - kReservedHandles
                                           : free / 2;
  }
  return std::max(budget, kMinBudget);
}

void OpenFolders::Counted() {
  ++count_;
  peak_ = std::max(peak_, count_);
}

bool OpenFolders::MakeRoom(const Slot* keep) {
  while (count_ >= budget_ && ReleaseOne(keep)) {
  }
  return count_ < budget_;
}

bool OpenFolders::ReleaseOne(const Slot* keep) {
  Slot* best = nullptr;
  // On equal depth the folder kept earliest goes first.
  for (Slot* s : kept_)
    if (s != keep && s->parent && s->pins == 0 && (!best || s->depth < best->depth)) best = s;
  if (!best) return false;
  assert(best->parent && best->pins == 0);  // never the starting folder, never one in use
  Close(*best);
  return true;
}

void OpenFolders::ShrinkToOpen() { budget_ = std::max(count_, kMinBudget); }

void OpenFolders::BeginOpen(Slot* parent) {
  if (parent) {
    assert(parent->IsOpen());
    ++parent->pins;
  }
  Counted();
}

void OpenFolders::EndOpen(Slot* parent, bool opened) {
  if (parent) {
    assert(parent->pins > 0);
    --parent->pins;
  }
  // A successful open stays counted until Close.
  if (!opened) {
    assert(count_ > 0);
    --count_;
  }
}

void OpenFolders::Keep(Slot& slot) {
  assert(slot.IsOpen() && !slot.kept);
  kept_.push_back(&slot);
  slot.kept = true;
}

void OpenFolders::Close(Slot& slot) {
  assert(slot.IsOpen() && slot.pins == 0);
  if (slot.kept) {
    // Must leave kept_ along with its handle, or ReleaseOne could pick a closed slot.
    kept_.erase(std::remove(kept_.begin(), kept_.end(), &slot), kept_.end());
    slot.kept = false;
  }
  slot.folder.Close();
  assert(count_ > 0);
  --count_;
}

bool OpenFolders::CloseIfDone(Slot& slot) {
  // The starting folder stays open: it is never opened again by its path.
  if (!slot.parent || !slot.IsOpen() || slot.unopenedChildren != 0 || slot.pins != 0) return false;
  Close(slot);
  return true;
}

FolderStatus OpenFolders::Reopen(Slot& slot) {
  if (slot.IsOpen()) return FolderStatus{};
  if (slot.lost) return slot.lostStatus;
  // The chain of closed folders down from the nearest open ancestor, which
  // the starting folder at worst is.
  std::vector<Slot*> chain;
  Slot* anchor = &slot;
  for (; !anchor->IsOpen(); anchor = anchor->parent) {
    assert(anchor->parent);  // the starting folder is never released
    chain.push_back(anchor);
  }
  std::reverse(chain.begin(), chain.end());
  // The steps below are not counted while they run, so room for two is made first, sparing the
  // anchor they start from.
  while (count_ + kHandlesPerReopenStep > budget_ && ReleaseOne(anchor)) {
  }
  Slot* previous = anchor;
  FolderStatus status;
  for (Slot* step : chain) {
    status = step->folder.OpenChild(previous->folder, step->Origin());
    // Closed on failure too, so no intermediate step stays open.
    if (previous != anchor) previous->folder.Close();
    if (status.Ok() && step->folder.Identity() != step->identity) {
      step->folder.Close();
      status = FolderStatus{FolderStatus::kGone, 0};
    }
    if (!status.Ok()) {
      // A shortage may pass, so only other failures mark the slot lost, even when an ancestor's
      // step failed.
      if (status.kind != FolderStatus::kNoHandles && status.kind != FolderStatus::kNoMemory) {
        slot.lost = true;
        slot.lostStatus = status;
      }
      return status;
    }
    previous = step;
  }
  // Only the last step is still open, so a chain of any length adds one.
  Counted();
  Keep(slot);
  return status;
}

}  // namespace walk
