/*
 * Keeps the account of a walk's folder handles without opening or closing any itself. Reserve
 * charges a job's handles to the count and pins the nearest open ancestor; Take undoes that charge
 * and books what the job left open. Handles given up gather in closing_, still counted, until the
 * next granted job carries them off, so each Reserve needs its matching Take before the count is
 * right again.
 */
#include "findfile/walk/OpenFolders.h"

#include <algorithm>
#include <cassert>
#include <cstdint>

namespace walk {

using platform::FolderStatus;

// With 512 handles free the budget is 496, with 20 it is 10, and with 4 the half, 2, is raised to
// kMinBudget, 3.
size_t HandleBudget(size_t requested) {
  size_t budget = requested;
  if (budget == 0) {
    // Where fewer than twice the reserve are free, the walk and the rest of
    // the process share what there is, half each.
    const size_t free = platform::OpenFolderLimit();
    budget = free == 0                     ? SIZE_MAX
             : free > 2 * kReservedHandles ? free - kReservedHandles
                                           : free / 2;
  }
  return std::max(budget, kMinBudget);
}

OpenFolders::~OpenFolders() = default;

void OpenFolders::Counted(size_t n) {
  count_ += n;
  peak_ = std::max(peak_, count_);
}

// The count stays as it is, because the handle is still open until a job closes it. Leaving kept_
// here keeps ReleaseOne from choosing a slot without a handle.
void OpenFolders::CloseLater(Slot& slot) {
  assert(slot.IsOpen() && slot.pins == 0);
  if (slot.kept) {
    kept_.erase(std::remove(kept_.begin(), kept_.end(), &slot), kept_.end());
    slot.kept = false;
  }
  closing_.push_back(std::move(slot.handle));
  slot.handle.reset();
}

bool OpenFolders::ReleaseOne(const Slot* keep) {
  Slot* best = nullptr;
  for (Slot* s : kept_)
    if (s != keep && s->parent && s->pins == 0 && (!best || s->depth < best->depth)) best = s;
  if (!best) return false;
  CloseLater(*best);
  return true;
}

void OpenFolders::ShrinkToOpen() { budget_ = std::max(count_, kMinBudget); }

OpenFolders::Reserved OpenFolders::Reserve(Slot& target, size_t spare, ReadJob& job, Grant& grant,
                                           const Slot** lost) {
  assert(!target.IsOpen());
  std::vector<Slot*> chain;
  Slot* anchor = target.parent;
  for (; anchor && !anchor->IsOpen(); anchor = anchor->parent) {
    assert(anchor->parent);  // the starting folder is never released
    if (anchor->lost) {
      if (lost) *lost = anchor;
      return kLost;
    }
    chain.push_back(anchor);
  }
  std::reverse(chain.begin(), chain.end());
  const size_t opens = chain.empty() ? 1 : kHandlesOfReopening;
  // The job closes what it is handed before it opens anything: it holds
  // the more of the two at once.
  for (;;) {
    const size_t closes = closing_.size();
    const size_t charge = std::max(closes, opens);
    // With budget and count both 10, one open and no spare, the first pass gives 11; one release
    // makes closes 1 and the sum 10, which fits.
    if (count_ - closes + charge + spare <= budget_) break;
    // Once closes reaches opens, the charge grows with each further release, so the sum would
    // never fall.
    if (closes >= opens || !ReleaseOne(anchor)) return kNoRoom;
  }
  const size_t closes = closing_.size();
  const size_t charge = std::max(closes, opens);
  count_ -= closes;
  Counted(charge);
  grant.handles = charge;
  grant.anchor = anchor;
  grant.reopened = chain;
  job.toClose = std::move(closing_);
  closing_.clear();
  job.anchor = anchor ? anchor->handle : nullptr;
  job.reopen.clear();
  for (Slot* s : chain) job.reopen.push_back(ReadJob::Step{s->origin, s->identity});
  job.origin = target.origin;
  if (anchor) ++anchor->pins;
  return kGranted;
}

void OpenFolders::Take(Slot& target, Grant& grant, ReadOutcome& outcome,
                       std::vector<std::shared_ptr<platform::Folder>>* unclosed) {
  assert(count_ >= grant.handles);
  // The whole charge goes first and the survivors are added back: a grant of 2 that returns parent
  // and folder leaves the count unchanged.
  count_ -= grant.handles;
  grant.handles = 0;
  if (unclosed) {
    for (auto& handle : *unclosed)
      if (handle) {
        Counted(1);
        closing_.push_back(std::move(handle));
      }
    unclosed->clear();
  }
  if (Slot* anchor = grant.anchor) {
    assert(anchor->pins > 0);
    --anchor->pins;
    grant.anchor = nullptr;
    // Done could not close a pinned anchor, so the last job to unpin it does.
    if (anchor->done && anchor->pins == 0 && anchor->IsOpen() && anchor->parent) CloseLater(*anchor);
  }
  if (outcome.lostAt != ReadOutcome::kNotLost) {
    // Marking the target's parent too lets a sibling's Reserve stop at its first step up.
    for (Slot* s : {grant.reopened[outcome.lostAt], target.parent}) {
      s->lost = true;
      s->lostStatus = outcome.status;
    }
  }
  if (outcome.parent) {
    Slot& parent = *target.parent;
    Counted(1);
    if (parent.IsOpen()) {
      // Another job opened it again meanwhile: one handle is enough.
      closing_.push_back(std::move(outcome.parent));
    } else {
      parent.handle = std::move(outcome.parent);
      // Done may have come while the folder was closed, when it could only set the flag.
      if (parent.done) {
        if (parent.pins == 0) CloseLater(parent);
      } else {
        Keep(parent);
      }
    }
    outcome.parent.reset();
  }
  grant.reopened.clear();
  if (outcome.folder) {
    assert(!target.IsOpen());
    Counted(1);
    target.handle = std::move(outcome.folder);
    outcome.folder.reset();
  }
}

void OpenFolders::Keep(Slot& slot) {
  assert(slot.IsOpen());
  if (slot.kept) return;
  kept_.push_back(&slot);
  slot.kept = true;
}

void OpenFolders::Done(Slot& slot) {
  if (!slot.parent || slot.done) return;  // the starting folder stays open
  slot.done = true;
  if (slot.IsOpen() && slot.pins == 0) CloseLater(slot);
}

// Must run before the slot is destroyed, since kept_ holds a bare pointer to it.
void OpenFolders::Forget(Slot& slot) {
  assert(slot.pins == 0);
  if (slot.IsOpen()) CloseLater(slot);
}

}  // namespace walk
