#include "findfile/walk/FolderWalk.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <map>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "findfile/walk/Listing.h"
#include "findfile/walk/OpenFolders.h"
#include "findfile/walk/ReadJob.h"
#include "findfile/walk/ReadQueue.h"
#include "platform/Threads.h"

namespace {

using platform::FolderEntry;
using platform::FolderStatus;
using walk::OpenFolders;
using walk::ReadJob;
using walk::ReadOutcome;
using walk::ReadQueue;

bool IsShortage(const FolderStatus& s) {
  return s.kind == FolderStatus::kNoHandles || s.kind == FolderStatus::kNoMemory;
}

// Handles read-ahead leaves to the folder the walk waits for: its own, and
// its parent's opened again.
constexpr size_t kHandlesForAwaited = walk::kHandlesOfReopening;

// A read job on a reader, with what it gives.
struct ReadTask final : ReadQueue::Task {
  ReadJob job;
  ReadOutcome outcome;
  walk::ReadCost Run(const std::atomic<bool>& stopping) override {
    outcome = walk::RunReadJob(job, stopping, nullptr);
    return outcome.cost;
  }
  size_t Bytes() const override { return outcome.listing ? outcome.listing->Bytes() : 0; }
};

// One folder of the walk, from the moment it is chosen to be read: the
// calling thread's alone.
struct Record {
  enum State { kNew, kSubmitted, kRead };

  OpenFolders::Slot slot;  // its handle, as the open folders keep it
  Record* parent = nullptr;
  ReadQueue::Key key;  // its place in the walk's order: the indices of the entries down to it
  State state = kNew;
  OpenFolders::Grant grant;  // while kSubmitted
  ReadOutcome outcome;       // once kRead
  // Its subfolders chosen to be read ahead, not yet entered, by their
  // index among its entries.
  std::map<size_t, std::unique_ptr<Record>> ahead;
  size_t nextCandidate = 0;  // its first subfolder not yet considered for read-ahead
  size_t pathLength = 0;     // of the walk's path while it is handed out
  bool lostTold = false;     // it could not be opened again, and that was told
  bool parentLost = false;   // outcome.status is its parent's, which could not be opened again
  bool silent = false;       // ... and that was told with an earlier subfolder
};

struct ByKey {
  bool operator()(const Record* a, const Record* b) const { return a->key < b->key; }
};

// A folder being handed out.
struct Level {
  std::unique_ptr<Record> record;
  bool endTold = false;      // its read error, if any, was handed out
  bool doneWithDirs = false;  // its last subfolder has been handed out
};

}  // namespace

struct FolderWalk::State {
  State(std::string s, Options o)
      : options(std::move(o)), start(std::move(s)), open(walk::HandleBudget(options.openBudget)) {
    if (options.readers != 0) {
      queue.reset(new ReadQueue(options.readers, platform::ProcessorsAvailable()));
      if (queue->Readers() == 0) queue.reset();
    }
  }

  Options options;
  std::string start;
  OpenFolders open;
  std::vector<Level> stack;         // outermost first
  std::unique_ptr<Record> pending;  // handed out, to be entered at the next step
  std::set<Record*, ByKey> expandable;  // read, with subfolders still to consider for read-ahead
  std::map<ReadQueue::Key, Record*> inFlight;  // submitted, not yet booked
  bool started = false, over = false, feedDue = false;
  size_t restorePath = 0;  // the walk's path goes back to this length at the next step; 0: stays
  const std::atomic<bool> neverStops{false};
  // Last, so that readers stop before anything else goes.
  std::unique_ptr<ReadQueue> queue;

  bool HasReaders() const { return queue != nullptr; }

  // The record of `parent`'s subfolder `entry`, its entry number `index`.
  std::unique_ptr<Record> NewChild(Record& parent, size_t index, const FolderEntry& entry);

  // What a job's outcome makes of its folder.
  void Book(Record& r, ReadTask& task, bool byReader);

  // Books every job done on a reader.
  void Collect();

  // Waits for the first job in flight and books it; false when none is.
  bool BookOneInFlight();

  // Waits, pumping, for `r`'s job in flight, or runs it here when no reader
  // is left to, and books it.
  void AwaitSubmitted(Record& r);

  // Grants `r`'s job, with `spare` handles left over, and starts it: on a
  // reader, or here when there are none or `here`. kNoRoom: no room for its
  // handles (nothing else changed); kLost: a folder above it is lost, and
  // so is it (read, its outcome says so).
  enum Started { kStarted, kNoRoom, kLost };
  Started Start(Record& r, size_t spare, bool here);

  // Makes `r` read, waiting for it, pumping, or reading it here; false: a
  // shortage of the program's own that nothing eased (`r`'s outcome says
  // which).
  bool Acquire(Record& r);

  // `r`, chosen to be read ahead or entered, is neither after all: its
  // jobs, and those of what was read ahead below it, are taken back.
  void Cancel(std::unique_ptr<Record> r);

  // Reads ahead what the rule would enter now, in the walk's order, while
  // the bounds and the handles allow.
  void Feed();

  // `r` is entered or dropped: it no longer counts against the bounds of
  // read-ahead, which may go on.
  void Retired(Record& r);
};

std::unique_ptr<Record> FolderWalk::State::NewChild(Record& parent, size_t index, const FolderEntry& entry) {
  std::unique_ptr<Record> r(new Record);
  r->parent = &parent;
  r->slot.parent = &parent.slot;
  r->slot.depth = parent.slot.depth + 1;
  r->slot.origin = entry;
  r->key = parent.key;
  r->key.push_back(uint32_t(index));
  return r;
}

void FolderWalk::State::Book(Record& r, ReadTask& task, bool byReader) {
  open.Take(r.slot, r.grant, task.outcome, &task.job.toClose);
  r.outcome = std::move(task.outcome);
  r.state = Record::kRead;
  feedDue = true;
  if (r.outcome.lostAt != ReadOutcome::kNotLost) r.parentLost = true;
  if (!r.outcome.status.Ok()) {
    if (byReader && IsShortage(r.outcome.status)) queue->Fewer();
    return;
  }
  r.slot.identity = r.outcome.identity;
  if (r.outcome.listing->Subfolders() == 0) {
    open.Done(r.slot);
    return;
  }
  open.Keep(r.slot);
  if (HasReaders()) expandable.insert(&r);
}

void FolderWalk::State::Collect() {
  if (!queue || !queue->AnyFinished()) return;
  std::vector<std::pair<ReadQueue::Key, std::unique_ptr<ReadQueue::Task>>> done;
  queue->TakeFinished(done);
  for (auto& d : done) {
    auto it = inFlight.find(d.first);
    assert(it != inFlight.end());
    Record& r = *it->second;
    inFlight.erase(it);
    Book(r, static_cast<ReadTask&>(*d.second), true);
  }
}

bool FolderWalk::State::BookOneInFlight() {
  Collect();
  if (inFlight.empty()) return false;
  Record& r = *inFlight.begin()->second;
  AwaitSubmitted(r);
  return true;
}

void FolderWalk::State::AwaitSubmitted(Record& r) {
  assert(r.state == Record::kSubmitted);
  ReadQueue::Awaited got = queue->Await(r.key, options.pump);
  inFlight.erase(r.key);
  auto& task = static_cast<ReadTask&>(*got.task);
  if (!got.ran) task.outcome = walk::RunReadJob(task.job, neverStops, &options.pump);
  Book(r, task, got.ran);
}

FolderWalk::State::Started FolderWalk::State::Start(Record& r, size_t spare, bool here) {
  assert(r.state == Record::kNew);
  std::unique_ptr<ReadTask> task(new ReadTask);
  const OpenFolders::Slot* lost = nullptr;
  if (!r.parent) task->job.path = start;
  switch (open.Reserve(r.slot, spare, task->job, r.grant, &lost)) {
    case OpenFolders::kNoRoom:
      return kNoRoom;
    case OpenFolders::kLost:
      // A folder above it could not be opened again: neither can it.
      r.outcome = ReadOutcome{};
      r.outcome.status = lost->lostStatus;
      r.parentLost = true;
      r.state = Record::kRead;
      if (r.parent->slot.lost) {
        r.silent = r.parent->lostTold;
      } else {
        r.parent->slot.lost = true;
        r.parent->slot.lostStatus = lost->lostStatus;
      }
      return kLost;
    case OpenFolders::kGranted:
      break;
  }
  if (HasReaders() && !here) {
    r.state = Record::kSubmitted;
    inFlight.emplace(r.key, &r);
    try {
      queue->Submit(r.key, std::move(task));
    } catch (...) {
      inFlight.erase(r.key);
      r.state = Record::kNew;
      ReadOutcome none;
      open.Take(r.slot, r.grant, none);
      throw;
    }
    return kStarted;
  }
  task->outcome = walk::RunReadJob(task->job, neverStops, &options.pump);
  Book(r, *task, false);
  return kStarted;
}

bool FolderWalk::State::Acquire(Record& r) {
  bool lastResort = false;
  for (;;) {
    if (r.state == Record::kNew) {
      const Started started = Start(r, 0, lastResort);
      if (started == kNoRoom) {
        // The handles the readers hold come back with their jobs.
        if (BookOneInFlight() || open.ReleaseOne(nullptr)) continue;
        r.outcome = ReadOutcome{};
        r.outcome.status = FolderStatus{FolderStatus::kNoHandles, 0};
        r.state = Record::kRead;
        return false;
      }
    }
    if (r.state == Record::kSubmitted) AwaitSubmitted(r);
    assert(r.state == Record::kRead);
    const ReadOutcome& o = r.outcome;
    if (o.status.Ok() || o.lostAt != ReadOutcome::kNotLost || !IsShortage(o.status)) {
      if (o.status.Ok() && IsShortage(o.listing->End())) return false;
      return true;
    }
    // The program's own shortage, not the tree's: fewer folders kept
    // open, fewer readers, the calling thread; where none helps, the walk
    // cannot go on.
    if (o.status.kind == FolderStatus::kNoHandles) open.ShrinkToOpen();
    const bool eased = open.ReleaseOne(nullptr) || BookOneInFlight();
    if (!eased && lastResort) {
      if (o.heapExhausted) throw std::bad_alloc();
      return false;
    }
    if (!eased) lastResort = true;
    Retired(r);
    r.outcome = ReadOutcome{};
    r.parentLost = false;
    r.state = Record::kNew;
  }
}

void FolderWalk::State::Cancel(std::unique_ptr<Record> r) {
  while (!r->ahead.empty()) {
    std::unique_ptr<Record> child = std::move(r->ahead.begin()->second);
    r->ahead.erase(r->ahead.begin());
    Cancel(std::move(child));
  }
  if (r->state == Record::kSubmitted) {
    if (std::unique_ptr<ReadQueue::Task> task = queue->Withdraw(r->key)) {
      inFlight.erase(r->key);
      auto& t = static_cast<ReadTask&>(*task);
      open.Take(r->slot, r->grant, t.outcome, &t.job.toClose);
      r->state = Record::kNew;
    } else {
      AwaitSubmitted(*r);
    }
  }
  expandable.erase(r.get());
  if (queue) queue->Retire(r->key);
  open.Forget(r->slot);
  feedDue = true;
}

void FolderWalk::State::Feed() {
  feedDue = false;
  if (!HasReaders()) return;
  FolderEntry entry;
  while (!expandable.empty()) {
    Record& r = **expandable.begin();
    const walk::Listing& listing = *r.outcome.listing;
    while (r.nextCandidate < listing.Subfolders() && listing.SubfolderIndex(r.nextCandidate) < listing.Position())
      ++r.nextCandidate;
    if (r.nextCandidate >= listing.Subfolders()) {
      expandable.erase(expandable.begin());
      continue;
    }
    const size_t index = listing.SubfolderIndex(r.nextCandidate);
    listing.Subfolder(r.nextCandidate, entry);
    if (!options.enter || !options.enter(entry) || r.ahead.count(index) != 0) {
      ++r.nextCandidate;
      continue;
    }
    if (queue->Full()) return;
    std::unique_ptr<Record> child = NewChild(r, index, entry);
    const Started started = Start(*child, kHandlesForAwaited, false);
    if (started == kNoRoom) return;
    if (started == kLost) {
      ++r.nextCandidate;  // told, if need be, when its entry is handed out
      continue;
    }
    r.ahead.emplace(index, std::move(child));
    ++r.nextCandidate;
  }
}

void FolderWalk::State::Retired(Record& r) {
  if (!queue) return;
  queue->Retire(r.key);
  feedDue = true;
}

FolderWalk::FolderWalk(std::string start, Options options) : path_(start) {
  state_.reset(new State(std::move(start), std::move(options)));
}

FolderWalk::~FolderWalk() = default;

void FolderWalk::PassOver() {
  State& s = *state_;
  if (!s.pending) return;
  s.Cancel(std::move(s.pending));
  s.pending.reset();
  Level& top = s.stack.back();
  if (top.doneWithDirs) s.open.Done(top.record->slot);
}

FolderWalk::Step FolderWalk::Next() {
  State& s = *state_;
  if (s.over) return kEnd;
  if (s.restorePath != 0) {
    path_.resize(s.restorePath);
    s.restorePath = 0;
  }
  if (!s.started) {
    s.started = true;
    std::unique_ptr<Record> root(new Record);
    if (!s.Acquire(*root)) {
      s.over = true;
      error_ = root->outcome.status.Ok() ? root->outcome.listing->End() : root->outcome.status;
      return kShortage;
    }
    if (!root->outcome.status.Ok()) {
      // The starting folder is told even when it does not exist.
      s.over = true;
      error_ = root->outcome.status;
      errorAtStart_ = true;
      return kFolderError;
    }
    // Entered: it leaves read-ahead's bounds, as every folder entered does.
    s.Retired(*root);
    root->pathLength = path_.size();
    s.stack.push_back(Level{std::move(root)});
  }
  for (;;) {
    if (s.pending) {
      Record& child = *s.pending;
      Level& above = s.stack.back();
      const size_t parentLength = path_.size();
      path_ += child.slot.origin.name;
      path_ += platform::kPathSeparator;
      const bool acquired = s.Acquire(child);
      if (above.doneWithDirs) s.open.Done(above.record->slot);
      const ReadOutcome& o = child.outcome;
      if (!acquired) {
        s.over = true;
        error_ = o.status.Ok() ? o.listing->End() : o.status;
        return kShortage;
      }
      if (o.status.Ok()) {
        s.Retired(child);
        child.pathLength = path_.size();
        s.stack.push_back(Level{std::move(s.pending)});
        continue;
      }
      std::unique_ptr<Record> failed = std::move(s.pending);
      s.Retired(*failed);
      s.open.Forget(failed->slot);
      if (failed->parentLost) {
        // Its parent could not be opened again: told once, as the parent.
        path_.resize(parentLength);
        Record& parent = *above.record;
        if (failed->silent || parent.lostTold) continue;
        parent.lostTold = true;
        error_ = o.status;
        errorAtStart_ = s.stack.size() == 1;
        return kFolderError;
      }
      // A subfolder that vanished or became a link since its entry was read
      // is passed over in silence.
      if (o.status.kind == FolderStatus::kGone) {
        path_.resize(parentLength);
        continue;
      }
      error_ = o.status;
      errorAtStart_ = false;
      s.restorePath = parentLength;
      return kFolderError;
    }
    if (s.stack.empty()) {
      s.over = true;
      return kEnd;
    }
    s.Collect();
    if (s.feedDue) s.Feed();
    Level& top = s.stack.back();
    Record& r = *top.record;
    walk::Listing& listing = *r.outcome.listing;
    FolderStatus status;
    size_t index = 0;
    if (listing.Next(entry_, status, index)) {
      if (status.kind == FolderStatus::kEntryFailed) {
        error_ = status;
        return kEntryError;
      }
      if (entry_.IsDirectory()) {
        hasLocalWrite_ = false;
        std::unique_ptr<Record> child;
        auto ahead = r.ahead.find(index);
        if (ahead != r.ahead.end()) {
          child = std::move(ahead->second);
          r.ahead.erase(ahead);
        }
        const bool enter = s.options.enter && s.options.enter(entry_);
        if (listing.Subfolders() == 0 || listing.SubfolderIndex(listing.Subfolders() - 1) == index)
          top.doneWithDirs = true;
        if (enter) {
          s.pending = child ? std::move(child) : s.NewChild(r, index, entry_);
        } else {
          if (child) s.Cancel(std::move(child));
          if (top.doneWithDirs) s.open.Done(r.slot);
        }
        return kEntry;
      }
      // Converted here, on the calling thread: the system's conversion holds
      // a lock of its own, which readers converting side by side would
      // spend more time contending for than converting.
      hasLocalWrite_ = platform::FileTimeToLocalCalendar(entry_.lastWriteTime, localWrite_);
      return kEntry;
    }
    if (listing.End().kind != FolderStatus::kEnd && !top.endTold) {
      top.endTold = true;
      error_ = listing.End();
      if (IsShortage(error_)) {
        s.over = true;
        return kShortage;
      }
      errorAtStart_ = s.stack.size() == 1;
      return kFolderError;
    }
    // Done with the innermost folder.
    assert(r.ahead.empty());
    s.expandable.erase(&r);
    s.open.Forget(r.slot);
    s.feedDue = true;  // its handle may make room for read-ahead
    s.stack.pop_back();
    if (!s.stack.empty()) path_.resize(s.stack.back().record->pathLength);
  }
}
