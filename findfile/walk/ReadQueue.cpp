#include "findfile/walk/ReadQueue.h"

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include "platform/Folder.h"
#include "platform/Threads.h"

namespace walk {

namespace {

// A task whose read took longer than this per entry came from storage
// that makes the reader wait (a network share): then every reader works,
// as waits overlap. Otherwise no more readers work than there are
// processors, which they would only take from the caller.
constexpr double kSlowMicrosecondsPerEntry = 20;
// Opening a folder costs about as much as reading this many entries: a
// folder of few entries is no sign of slow storage.
constexpr double kEntriesPerOpening = 8;
// A folder on slow storage makes its reader wait at least this often (the
// opening and the listing, each); fewer waits are the system's own.
constexpr long long kWaitsOfSlowStorage = 2;
// The weight of the latest read in the smoothed slowness: a few quick reads
// after a slow stretch do not stop the readers at once, and a few slow ones
// among quick ones start no crowd.
constexpr double kLatestReadWeight = 0.2;

// How often the caller runs its pump while it waits.
constexpr auto kPumpInterval = std::chrono::milliseconds(20);
// How long the caller waits for a task no reader has started, every reader
// busy, before one more reader starts for it.
constexpr auto kBusyReadersWait = std::chrono::milliseconds(100);
// Tasks done ahead that make it worth waking the caller (see WakeCallerIfDue).
constexpr size_t kCallerWakeFolders = 8;
// Readers that still work once one task failed for want of the program's
// own resources: one fewer than worked then, and never none.
constexpr size_t kFewestWorking = 1;

using Clock = std::chrono::steady_clock;

}  // namespace

struct ReadQueue::Shared : std::enable_shared_from_this<Shared> {
  std::mutex mutex;
  std::condition_variable work;    // for readers: a task may be started
  std::condition_variable done;    // for the caller: the task it awaits is done
  std::condition_variable exited;  // for the stop: a reader has ended

  // Under the lock.
  size_t readers;      // the most threads there may be
  size_t cores;
  size_t activeLimit;  // readers that may work at once
  size_t active = 0;   // readers working now
  size_t idle = 0;     // readers waiting for a task
  size_t waking = 0;   // of those, woken and not yet up
  Clock::time_point lastFinished = Clock::now();  // the latest task's end
  size_t running = 0;  // readers not yet ended
  size_t starting = 0;  // threads being started outside the lock
  bool threadsTaken = false;  // by the stop: a thread started later is left to end on its own
  using Tasks = std::map<Key, std::unique_ptr<Task>>;
  Tasks queued;
  Tasks finished;
  std::map<Key, size_t> held;  // submitted and not retired: the bytes counted for each
  size_t heldBytes = 0;
  bool topped = false;  // the folders' bound was reached and is being worked down (Full)
  const Key* awaited = nullptr;
  Clock::time_point waitingSince;  // of the caller, for `awaited`
  double slowness = 0;             // microseconds per entry of recent reads, smoothed
  std::vector<std::thread> threads;

  std::atomic<bool> stop{false};
  std::atomic<size_t> finishedCount{0};

  bool AwaitedQueued() const { return awaited && queued.count(*awaited) != 0; }
  bool MayStart() const {
    return AwaitedQueued() ||
           (!queued.empty() && active < activeLimit && heldBytes < kMaxAheadBytes);
  }
  bool WakeCallerIfDue() const {
    if (!awaited || finished.count(*awaited) == 0) return false;
    return finished.size() >= kCallerWakeFolders || active == 0 || queued.empty();
  }
  size_t Threads() const { return threads.size() + starting; }
  // Whether a reader is to be woken for the tasks queued (see the header),
  // counted as woken if so. `awaitedOnly`: for the task the caller awaits.
  bool TakeWake(bool awaitedOnly) {
    if (idle <= waking) return false;  // every reader waiting is woken already
    if (!awaitedOnly) {
      const bool finishing = Clock::now() - lastFinished < kStalledReads;
      const size_t up = waking + (finishing ? active : 0);
      if (up != 0 && (queued.size() <= up * kQueuedPerReader || up >= activeLimit)) return false;
    }
    ++waking;
    return true;
  }
  void Grow(std::unique_lock<std::mutex>& lock, size_t count);
  void ReaderLoop();
};

// Readers never outnumber `readers`; a machine that cannot start a thread
// (no memory, no thread left) walks with the readers it has, or none. The
// threads start outside the lock: starting one is a system call.
void ReadQueue::Shared::Grow(std::unique_lock<std::mutex>& lock, size_t count) {
  count = std::min(count, readers);
  if (Threads() >= count || stop) return;
  const size_t more = count - Threads();
  starting += more;
  lock.unlock();
  std::vector<std::thread> started;
  bool failed = false;
  {
    const platform::HelperThreadSignals signalsStayHere;
    try {
      started.reserve(more);
      for (size_t i = 0; i < more; ++i)
        started.emplace_back([self = shared_from_this()] { self->ReaderLoop(); });
    } catch (...) {
      failed = true;
    }
  }
  lock.lock();
  starting -= more;
  running += started.size();
  for (std::thread& t : started) {
    if (threadsTaken) {
      t.detach();  // the stop has been: it sees it and ends
    } else {
      try {
        threads.push_back(std::move(t));
      } catch (const std::bad_alloc&) {
        t.detach();
      }
    }
  }
  if (failed) {
    readers = Threads();
    activeLimit = std::min(activeLimit, readers);
  }
  assert(Threads() <= readers);
}

void ReadQueue::Shared::ReaderLoop() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    if (!stop && !MayStart()) {
      // Each wake counted off as it comes (see TakeWake), also one that
      // finds no task left; a wake without a notice only makes the count
      // lower, which wakes a reader more, never fewer.
      ++idle;
      do {
        work.wait(lock);
        if (waking > 0) --waking;
      } while (!stop && !MayStart());
      --idle;
    }
    if (stop) break;
    // Moved from one map to the other as it is, key and all: a reader
    // allocates nothing, so it has nothing to fail with.
    auto node = queued.extract(AwaitedQueued() ? queued.find(*awaited) : queued.begin());
    Task& task = *node.mapped();
    ++active;
    lock.unlock();
    const auto began = Clock::now();
    const ReadCost cost = task.Run(stop);
    double micros = std::chrono::duration<double, std::micro>(Clock::now() - began).count();
    const size_t bytes = task.Bytes();
    lock.lock();
    --active;
    auto counted = held.find(node.key());
    if (counted != held.end()) {
      counted->second = bytes;
      heldBytes += bytes;
    }
    finished.insert(std::move(node));
    finishedCount.fetch_add(1, std::memory_order_release);
    lastFinished = Clock::now();
    const bool wake = WakeCallerIfDue();
    // A read that hardly waited on the system came from storage that
    // answers at once, however long it took (the processors may be busy, a
    // lock of the kernel taken): only the waits of slow storage are worth
    // more readers.
    if (cost.systemWaits >= 0) micros = cost.systemWaits >= kWaitsOfSlowStorage ? cost.systemMicros : 0;
    slowness = (1 - kLatestReadWeight) * slowness +
               kLatestReadWeight * micros / (double(cost.entries) + kEntriesPerOpening);
    const size_t limit = std::min(slowness > kSlowMicrosecondsPerEntry ? readers : cores, readers);
    // More readers may work: those waiting take the tasks queued now.
    const bool more = limit > activeLimit && queued.size() > active;
    activeLimit = limit;
    if (wake) {
      lock.unlock();
      done.notify_one();
      lock.lock();
    }
    // One more reader per slow read: a single read held up by the system
    // (a lock of the kernel, a busy processor) starts no crowd of threads,
    // and a share that is slow throughout has them all after as many reads.
    if (limit > Threads() && !stop) {
      Grow(lock, Threads() + 1);
      lock.unlock();
      work.notify_all();
      lock.lock();
    } else if (more) {
      lock.unlock();
      work.notify_all();
      lock.lock();
    }
  }
  --running;
  exited.notify_all();
}

ReadQueue::ReadQueue(size_t readers, size_t cores) : shared_(std::make_shared<Shared>()) {
  Shared& s = *shared_;
  finished_ = &s.finishedCount;
  s.cores = cores == 0 ? 1 : cores;
  // Where the system reads one folder at a time, one reader overlaps it
  // with the caller's work, and more would only wait on each other.
  const size_t concurrent = platform::ConcurrentFolderReads();
  s.readers = concurrent != 0 ? std::min(readers, concurrent) : readers;
  // The rest start only once reads are seen to wait on the storage: each
  // thread costs memory, and where reads are quick they would not work.
  s.activeLimit = std::min(s.readers, s.cores);
  std::unique_lock<std::mutex> lock(s.mutex);
  try {
    s.threads.reserve(s.readers);
  } catch (const std::bad_alloc&) {
    s.readers = s.activeLimit = 0;
  }
  s.Grow(lock, s.activeLimit);
}

ReadQueue::~ReadQueue() { Stop(); }

size_t ReadQueue::Readers() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->readers;
}

size_t ReadQueue::Threads() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->Threads();
}

bool ReadQueue::Full() const {
  Shared& s = *shared_;
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.held.size() >= kMaxAheadFolders)
    s.topped = true;
  else if (s.held.size() + kRefillFolders <= kMaxAheadFolders)
    s.topped = false;
  return s.topped || s.heldBytes >= kMaxAheadBytes;
}

void ReadQueue::Submit(Key key, std::unique_ptr<Task> task) {
  Shared& s = *shared_;
  bool wake;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    auto counted = s.held.emplace(key, 0);
    try {
      s.queued.emplace(std::move(key), std::move(task));
    } catch (...) {
      s.held.erase(counted.first);
      throw;
    }
    wake = s.TakeWake(false);
  }
  if (wake) s.work.notify_one();
}

std::unique_ptr<ReadQueue::Task> ReadQueue::Withdraw(const Key& key) {
  Shared& s = *shared_;
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.queued.find(key);
  if (it == s.queued.end()) return nullptr;
  std::unique_ptr<Task> task = std::move(it->second);
  s.queued.erase(it);
  s.held.erase(key);
  return task;
}

ReadQueue::Awaited ReadQueue::Await(const Key& key, const std::function<void()>& pump) {
  Shared& s = *shared_;
  std::unique_lock<std::mutex> lock(s.mutex);
  // On every way out, a pump's stop request included.
  struct Unawait {
    Shared& s;
    std::unique_lock<std::mutex>& lock;
    ~Unawait() {
      if (!lock.owns_lock()) lock.lock();
      s.awaited = nullptr;
    }
  } unawait{s, lock};
  for (;;) {
    auto done = s.finished.find(key);
    if (done != s.finished.end()) {
      Awaited out{std::move(done->second), true};
      s.finished.erase(done);
      s.finishedCount.fetch_sub(1, std::memory_order_relaxed);
      return out;
    }
    auto queued = s.queued.find(key);
    if (queued != s.queued.end() && s.Threads() == 0) {
      // No reader to run it: the caller's.
      Awaited out{std::move(queued->second), false};
      s.queued.erase(queued);
      return out;
    }
    if (s.awaited != &key) {
      s.awaited = &key;
      s.waitingSince = Clock::now();
    }
    if (queued != s.queued.end()) {
      // Every reader busy for a while (blocked on a slow folder, maybe): one
      // more, if allowed.
      if (s.active >= s.Threads() && Clock::now() - s.waitingSince >= kBusyReadersWait)
        s.Grow(lock, s.Threads() + 1);
    }
    // The awaited task first (Grow let the lock go: looked up again); else
    // the read-ahead queued behind readers that may be held by the system.
    const bool awaitedQueued = s.queued.count(key) != 0;
    if (awaitedQueued ? s.TakeWake(true) : !s.queued.empty() && s.TakeWake(false)) {
      lock.unlock();
      s.work.notify_one();
      lock.lock();
      if (s.finished.count(key) != 0) continue;
    }
    s.done.wait_for(lock, kPumpInterval);
    if (s.finished.count(key) != 0 || !pump) continue;
    lock.unlock();
    pump();
    lock.lock();
  }
}

void ReadQueue::TakeFinished(std::vector<std::pair<Key, std::unique_ptr<Task>>>& out) {
  Shared& s = *shared_;
  std::lock_guard<std::mutex> lock(s.mutex);
  for (auto& done : s.finished) out.emplace_back(done.first, std::move(done.second));
  s.finishedCount.fetch_sub(s.finished.size(), std::memory_order_relaxed);
  s.finished.clear();
}

void ReadQueue::Retire(const Key& key) {
  Shared& s = *shared_;
  std::lock_guard<std::mutex> lock(s.mutex);
  auto counted = s.held.find(key);
  if (counted == s.held.end()) return;
  const bool wasFull = s.heldBytes >= kMaxAheadBytes;
  s.heldBytes -= counted->second;
  s.held.erase(counted);
  if (wasFull && s.heldBytes < kMaxAheadBytes && !s.queued.empty()) s.work.notify_all();
}

void ReadQueue::Fewer() {
  Shared& s = *shared_;
  std::lock_guard<std::mutex> lock(s.mutex);
  s.activeLimit = std::max(s.active > kFewestWorking ? s.active - 1 : kFewestWorking, kFewestWorking);
}

void ReadQueue::Stop() {
  Shared& s = *shared_;
  std::vector<std::thread> threads;
  bool allEnded;
  {
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.threadsTaken) return;
    s.stop = true;
  }
  s.work.notify_all();
  {
    std::unique_lock<std::mutex> lock(s.mutex);
    allEnded = s.exited.wait_for(lock, kStopGrace, [&s] { return s.running == 0 && s.starting == 0; });
    threads = std::move(s.threads);
    s.threads.clear();
    s.threadsTaken = true;
  }
  for (std::thread& t : threads) {
    if (allEnded)
      t.join();
    else
      t.detach();  // blocked in the system: it frees the shared state when it returns
  }
}

}  // namespace walk
