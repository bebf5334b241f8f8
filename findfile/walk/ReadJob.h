// The read of one folder, as a function of what it is given: any thread,
// no lock, no budget, no queue.
//
// Contract:
// - Input: an open ancestor (`anchor`) that the caller keeps open and
//   unchanged for as long as the job runs (shared, so that a job left
//   running past the walk's end still has it), the folders released below
//   it with the identities they had, and the folder's own entry; or, for the
//   starting folder, its path. The handles to close first, which the caller
//   no longer needs.
// - Handles: it closes those first, then holds at most kHandlesOfReopening
//   at once while it opens released folders again, and at most that many
//   when it returns (the last of them open, and the folder); without
//   released folders, one. The caller grants what it may open before it
//   starts the job (OpenFolders).
// - A released folder is opened again only if it is still the folder it
//   was (its identity); the first that is not, or that cannot be opened,
//   ends the job with its index (`lostAt`), nothing else opened.
// - Output: the outcome, the listing read whole (or up to a read error, or
//   up to a stop), the handles it left open (the folder only if it holds
//   subfolders), the folder's identity and what the read cost the system.
//   Throws nothing: the heap's shortage is the outcome kNoMemory with
//   `heapExhausted`, nothing left open.
// - Stop: `stopping` is looked at before each opening and each entry; once
//   set the job ends early, `stopped` set, its listing partial or none. `pump`, when given, is
//   called before each entry (the calling thread running the job itself,
//   so that its messages keep flowing); what it throws leaves the job, every
//   handle it opened closed.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "findfile/walk/Listing.h"
#include "platform/Folder.h"

namespace walk {

// A reopening holds the step opened and the one before it; it ends holding
// the last of them (the folder's parent) and the folder.
constexpr size_t kHandlesOfReopening = 2;

// What one read cost the system: the time spent in system calls and the
// waits on the system they made (-1: unknown), and the entries read.
struct ReadCost {
  double systemMicros = 0;
  long long systemWaits = -1;
  size_t entries = 0;
};

struct ReadJob {
  struct Step {
    platform::FolderEntry origin;       // its entry in the folder above
    platform::FolderIdentity identity;  // what it was when first read
  };
  // nullptr: the folder is the starting folder, opened by `path`.
  std::shared_ptr<const platform::Folder> anchor;
  std::string path;
  std::vector<Step> reopen;       // released folders below the anchor, outermost first
  platform::FolderEntry origin;   // the folder's entry in its parent
  std::vector<std::shared_ptr<platform::Folder>> toClose;

  // The handles the job may hold at once (see above).
  size_t Handles() const { return reopen.empty() ? 1 : kHandlesOfReopening; }
};

struct ReadOutcome {
  static constexpr size_t kNotLost = size_t(-1);
  // kOk: read (the listing's End() says how far). Otherwise the opening's
  // failure: of the folder itself, or, where `lostAt` is set, of the
  // released folder job.reopen[lostAt].
  platform::FolderStatus status;
  size_t lostAt = kNotLost;
  std::shared_ptr<platform::Folder> parent;  // job.reopen's last, open again; or none
  std::shared_ptr<platform::Folder> folder;  // open, when read with subfolders
  platform::FolderIdentity identity;
  std::unique_ptr<Listing> listing;
  ReadCost cost;
  bool stopped = false;
  bool heapExhausted = false;  // kNoMemory came from the program's own heap

  // The handles it holds.
  size_t Handles() const { return (parent ? 1 : 0) + (folder ? 1 : 0); }
};

ReadOutcome RunReadJob(ReadJob& job, const std::atomic<bool>& stopping, const std::function<void()>* pump);

}  // namespace walk
