#include "findfile/ReadAhead.h"

#include <algorithm>
#include <cassert>
#include <new>

#include "platform/Folder.h"
#include "platform/Threads.h"

namespace walk {

namespace {

// A folder whose read took longer than this per entry came from storage
// that makes the reader wait (a network share): then every reader works,
// as waits overlap. Otherwise no more readers work than there are
// processors, which they would only take from the calling thread.
constexpr double kSlowMicrosecondsPerEntry = 20;
// Opening a folder costs about as much as reading this many entries: a
// folder of few entries is no sign of slow storage.
constexpr double kEntriesPerOpening = 8;
// A folder on slow storage makes its reader wait at least this often (the
// opening and the listing, each); fewer waits are the system's own.
constexpr long long kWaitsOfSlowStorage = 2;

// How often the calling thread looks at its messages while it waits.
constexpr auto kPumpInterval = std::chrono::milliseconds(20);
// How long the calling thread waits for a folder no reader has started,
// every reader busy, before one more reader starts for it.
constexpr auto kBusyReadersWait = std::chrono::milliseconds(100);
// Folders read ahead that make it worth waking the calling thread (see
// WakeCallerIfDue).
constexpr size_t kCallerWakeFolders = 8;
// How long the calling thread sleeps while readers hold the handles it needs.
constexpr auto kHandlesWait = std::chrono::milliseconds(5);

}  // namespace

ReadAhead::ReadAhead(size_t readers, size_t cores, Earlier earlier)
    : readers_(readers), cores_(cores == 0 ? 1 : cores), queue_(Order{earlier}) {
  // Where the system reads one folder at a time, one reader overlaps it
  // with the caller's work, and more would only wait on each other.
  const size_t concurrent = platform::ConcurrentFolderReads();
  if (concurrent != 0) readers_ = std::min(readers_, concurrent);
  // The rest start only once reads are seen to wait on the storage: each
  // thread costs memory, and where reads are quick they would not work.
  activeLimit_ = std::min(readers_, cores_);
}

ReadAhead::~ReadAhead() { assert(running_ == 0); }

void ReadAhead::Start() {
  Lock lock(mutex);
  try {
    threads_.reserve(readers_);
  } catch (const std::bad_alloc&) {
    readers_ = activeLimit_ = 0;
  }
  StartReaders(activeLimit_);
}

void ReadAhead::Stop() {
  std::vector<std::thread> threads;
  bool allEnded;
  {
    Lock lock(mutex);
    stop_ = true;
    work_.notify_all();
    allEnded = exited_.wait_for(lock, kStopGrace, [this] { return running_ == 0; });
    threads = std::move(threads_);
  }
  for (std::thread& t : threads) {
    if (allEnded)
      t.join();
    else
      t.detach();  // blocked in the system: it frees the shared state when it returns
  }
}

// Readers never outnumber `readers_`; a machine that cannot start a thread
// (no memory, no thread left) walks with the readers it has, or none.
void ReadAhead::StartReaders(size_t count) {
  count = std::min(count, readers_);
  if (threads_.size() >= count || stop_) return;
  const platform::HelperThreadSignals signalsStayHere;
  while (threads_.size() < count) {
    try {
      threads_.emplace_back([self = shared_from_this()] { self->ReaderLoop(); });
      ++running_;
    } catch (...) {
      readers_ = threads_.size();
      activeLimit_ = std::min(activeLimit_, readers_);
      return;
    }
  }
  assert(threads_.size() <= readers_);
}

bool ReadAhead::ReaderMayStart() const {
  if (awaited_ && awaited_->state == Task::kQueued && !awaited_->byCaller) return true;
  return !queue_.empty() && active_ < activeLimit_ && aheadFolders_ < kMaxAheadFolders &&
         aheadBytes_ < kMaxAheadBytes && HandlesToSpare();
}

void ReadAhead::ReaderLoop() {
  Lock lock(mutex);
  for (;;) {
    work_.wait(lock, [this] { return stop_ || ReaderMayStart(); });
    if (stop_) break;
    Task* pick = awaited_ && awaited_->state == Task::kQueued && !awaited_->byCaller ? awaited_ : *queue_.begin();
    Task& task = *pick;
    Unqueue(task);
    task.state = Task::kReading;
    ++active_;
    const auto began = std::chrono::steady_clock::now();
    const Cost cost = ReadTask(task, lock);
    assert(lock.owns_lock());
    --active_;
    WakeCallerIfDue();
    // A read that hardly waited on the system came from storage that
    // answers at once, however long it took (the processors may be busy, a
    // lock of the kernel taken): only the waits of slow storage are worth
    // more readers.
    double micros =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began).count();
    if (cost.systemWaits >= 0) micros = cost.systemWaits >= kWaitsOfSlowStorage ? cost.systemMicros : 0;
    slowness_ = 0.8 * slowness_ + 0.2 * micros / (double(cost.entries) + kEntriesPerOpening);
    const size_t limit = std::min(slowness_ > kSlowMicrosecondsPerEntry ? readers_ : cores_, readers_);
    // One more reader per slow read: a single read held up by the system
    // (a lock of the kernel, a busy processor) starts no crowd of threads,
    // and a share that is slow throughout has them all after as many reads.
    if (limit > threads_.size() && !stop_) {
      StartReaders(threads_.size() + 1);
      work_.notify_all();
    }
    activeLimit_ = limit;
  }
  --running_;
  exited_.notify_all();
}

void ReadAhead::Enqueue(Task& task) {
  queue_.insert(&task);
  task.inQueue = true;
}

void ReadAhead::Unqueue(Task& task) {
  if (!task.inQueue) return;
  queue_.erase(&task);
  task.inQueue = false;
  Task* next = NextInQueue(task);
  if (!next) return;
  try {
    Enqueue(*next);
  } catch (const std::bad_alloc&) {
    return;  // read when the walk needs it, as the folder awaited
  }
  work_.notify_one();
}

void ReadAhead::Wake(size_t count) {
  if (count > 1)
    work_.notify_all();
  else if (count == 1)
    work_.notify_one();
}

void ReadAhead::CountAhead(Task& task, size_t bytes) {
  assert(!task.aheadCounted);
  task.aheadCounted = true;
  ++aheadFolders_;
  aheadBytes_ += bytes;
}

void ReadAhead::TakeAhead(Task& task, size_t bytes) {
  if (!task.aheadCounted) return;
  task.aheadCounted = false;
  assert(aheadFolders_ > 0 && aheadBytes_ >= bytes);
  --aheadFolders_;
  aheadBytes_ -= bytes;
  if (!queue_.empty()) work_.notify_one();
}

void ReadAhead::Finished(Task& task) {
  task.state = Task::kRead;
  WakeCallerIfDue();
}

// The calling thread, once it waited, is woken when the folder it awaits
// is read and a few more lie read ahead, or when no reader reads (or for
// its next look at its messages): a walk whose readers are its bottleneck
// then costs one wake of the calling thread per few folders, not one each.
void ReadAhead::WakeCallerIfDue() {
  if (!awaited_ || awaited_->state != Task::kRead) return;
  if (aheadFolders_ >= kCallerWakeFolders || active_ == 0 || queue_.empty()) done_.notify_one();
}

void ReadAhead::HandBack(Task& task) {
  task.state = Task::kQueued;
  task.byCaller = true;
  activeLimit_ = active_ > 1 ? active_ - 1 : 1;
  if (&task == awaited_) done_.notify_one();
}

bool ReadAhead::WaitForReaders(Lock& lock, const std::function<void()>& pump) {
  if (active_ == 0) return false;
  lock.unlock();
  std::this_thread::sleep_for(kHandlesWait);
  if (pump) pump();
  lock.lock();
  return true;
}

bool ReadAhead::Await(Task& task, Lock& lock, const std::function<void()>& pump) {
  // On every way out, a pump's stop request included.
  struct Unawait {
    ReadAhead& r;
    Lock& lock;
    ~Unawait() {
      if (!lock.owns_lock()) lock.lock();
      r.awaited_ = nullptr;
    }
  } unawait{*this, lock};
  while (task.state != Task::kRead) {
    if (task.state == Task::kQueued && (threads_.empty() || task.byCaller)) {
      Unqueue(task);
      task.state = Task::kReading;
      return false;
    }
    if (awaited_ != &task) {
      awaited_ = &task;
      waitingSince_ = std::chrono::steady_clock::now();
    }
    if (task.state == Task::kQueued) {
      // Every reader busy for a while (blocked on a slow folder, maybe): one
      // more, if allowed.
      if (active_ >= threads_.size() && std::chrono::steady_clock::now() - waitingSince_ >= kBusyReadersWait)
        StartReaders(threads_.size() + 1);
      work_.notify_all();
    }
    done_.wait_for(lock, kPumpInterval);
    if (task.state == Task::kRead || !pump) continue;
    lock.unlock();
    pump();
    lock.lock();
  }
  return true;
}

}  // namespace walk
