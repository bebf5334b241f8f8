#include "findfile/walk/ReadJob.h"

#include <chrono>
#include <new>

#include "platform/Threads.h"

namespace walk {

using platform::FolderStatus;

namespace {

bool IsShortage(const FolderStatus& s) {
  return s.kind == FolderStatus::kNoHandles || s.kind == FolderStatus::kNoMemory;
}

// Times a stretch of system calls on this thread, and counts its waits on
// the system, for the readers' count on slow storage.
class SystemClock {
 public:
  SystemClock() : began_(std::chrono::steady_clock::now()), waits_(platform::ThreadWaitCount()) {}
  void AddTo(ReadCost& cost) const {
    cost.systemMicros +=
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began_).count();
    const long long now = platform::ThreadWaitCount();
    if (waits_ < 0 || now < 0) return;
    cost.systemWaits = (cost.systemWaits < 0 ? 0 : cost.systemWaits) + (now - waits_);
  }

 private:
  std::chrono::steady_clock::time_point began_;
  long long waits_;
};

// Opens the released folders down from the anchor, each only if it is
// still the one it was; the last stays open in `out.parent`.
bool Reopen(ReadJob& job, const std::atomic<bool>& stopping, ReadOutcome& out) {
  std::shared_ptr<platform::Folder> previous;
  for (size_t i = 0; i < job.reopen.size(); ++i) {
    if (stopping.load(std::memory_order_relaxed)) {
      out.stopped = true;
      out.status = FolderStatus{FolderStatus::kFailed, 0};
      return false;
    }
    const ReadJob::Step& step = job.reopen[i];
    auto opened = std::make_shared<platform::Folder>();
    const platform::Folder& above = previous ? *previous : *job.anchor;
    FolderStatus status = opened->OpenChild(above, step.origin);
    previous.reset();
    if (status.Ok() && opened->Identity() != step.identity) {
      opened->Close();
      status = FolderStatus{FolderStatus::kGone, 0};
    }
    if (!status.Ok()) {
      out.status = status;
      // A shortage is the program's, not the tree's: the folder is not lost.
      if (!IsShortage(status)) out.lostAt = i;
      return false;
    }
    previous = std::move(opened);
  }
  out.parent = std::move(previous);
  return true;
}

}  // namespace

ReadOutcome RunReadJob(ReadJob& job, const std::atomic<bool>& stopping, const std::function<void()>* pump) {
  ReadOutcome out;
  const SystemClock clock;
  try {
    job.toClose.clear();
    if (!job.reopen.empty() && !Reopen(job, stopping, out)) {
      clock.AddTo(out.cost);
      return out;
    }
    // A stop ends the job before anything more is opened.
    if (stopping.load(std::memory_order_relaxed)) {
      out.stopped = true;
      out.status = FolderStatus{FolderStatus::kFailed, 0};
      out.parent.reset();
      clock.AddTo(out.cost);
      return out;
    }
    auto folder = std::make_shared<platform::Folder>();
    if (job.anchor)
      out.status = folder->OpenChild(out.parent ? *out.parent : *job.anchor, job.origin);
    else
      out.status = folder->Open(job.path);
    if (!out.status.Ok()) {
      clock.AddTo(out.cost);
      return out;
    }
    // Asked once here, so that the subfolders' openings on other threads
    // only read what the folder keeps of it.
    out.identity = folder->Identity();
    out.listing.reset(new Listing);
    platform::FolderEntry entry;
    for (;;) {
      if (stopping.load(std::memory_order_relaxed)) {
        out.stopped = true;
        break;
      }
      if (pump && *pump) (*pump)();
      const FolderStatus next = folder->Next(entry);
      if (!next.Ok() && next.kind != FolderStatus::kEntryFailed) {
        out.listing->SetEnd(next);
        break;
      }
      out.listing->Add(entry, next);
    }
    out.cost.entries = out.listing->Size();
    // Kept open only for subfolders to open through it.
    if (out.listing->Subfolders() != 0) out.folder = std::move(folder);
  } catch (const std::bad_alloc&) {
    out.listing.reset();
    out.folder.reset();
    out.parent.reset();
    out.status = FolderStatus{FolderStatus::kNoMemory, 0};
    out.heapExhausted = true;
  }
  clock.AddTo(out.cost);
  return out;
}

}  // namespace walk
