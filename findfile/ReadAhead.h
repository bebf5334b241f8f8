// Reading ahead: helper threads that read folders before the walk needs
// them, how many there are, how far ahead they may get, and how they stop.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace walk {

// Read-ahead pauses while this much lies read and not yet handed out (a
// folder's records of its subfolders counted), so memory stays bounded
// whatever the tree.
constexpr size_t kMaxAheadFolders = 1024;
constexpr size_t kMaxAheadBytes = size_t(8) << 20;

// How long a stop waits for the readers before it leaves those still
// blocked in the system to end on their own.
constexpr auto kStopGrace = std::chrono::milliseconds(250);

// Readers, a queue of folders to read and the lock that guards both, and
// everything the walk shares with them: the walk's engine derives from it
// and says how one folder is read (ReadTask).
//
// Contract:
// - Threads: never more than `readers` (as asked, and at most
//   platform::ConcurrentFolderReads()); at first no more than the
//   processors, then one more per read seen to wait on slow storage, or
//   after the calling thread waited kBusyReadersWait for a folder with
//   every reader busy. A thread that cannot be started leaves the walk with
//   the readers it has, or none. Readers take none of the stop signals.
// - Queue: folders are read in the order `earlier` gives (the walk's), the
//   one the calling thread awaits first; readers pause past the bounds
//   above, or when HandlesToSpare() says no. A folder that leaves the queue
//   (started, or taken by the calling thread) brings the one NextInQueue()
//   names, so that a folder's many subfolders take one place in it.
//   Short of memory for a place, the queue goes on without that folder,
//   which the calling thread then reads when it needs it.
// - Waiting: the calling thread, waiting for a folder, looks at its
//   messages every kPumpInterval; it is woken sooner once that folder is
//   read and a few more lie read ahead, or no reader reads, so that where
//   the readers are the bottleneck it wakes once per few folders.
// - Stop: Stop() asks every reader to end, waits kStopGrace at most, then
//   leaves readers blocked in the system to end on their own: the state is
//   owned jointly (shared_ptr) and the last reader out frees it. A reader
//   reading sees Stopping() and ends its folder early.
// - Everything below "under the lock" is called with `mutex` held.
class ReadAhead : public std::enable_shared_from_this<ReadAhead> {
 public:
  using Lock = std::unique_lock<std::mutex>;

  // One folder to read; the walk's folder record derives from it.
  struct Task {
    enum State : uint8_t { kQueued, kReading, kRead };
    State state = kQueued;
    bool inQueue = false;       // in the readers' queue
    bool byCaller = false;      // handed back: only the calling thread reads it
    bool aheadCounted = false;  // read by a reader and not yet taken

   protected:
    ~Task() = default;
  };

  // What one read cost the system: the time spent in system calls and the
  // waits on the system they made (-1: unknown), and the entries read.
  struct Cost {
    double systemMicros = 0;
    long long systemWaits = -1;
    size_t entries = 0;
  };

  using Earlier = bool (*)(const Task*, const Task*);

  // `cores`: the processors readers may keep busy while reads are quick.
  ReadAhead(size_t readers, size_t cores, Earlier earlier);
  virtual ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Starts the first readers; once, after construction by make_shared.
  void Start();
  // See the contract; returns within about kStopGrace.
  void Stop();

  std::mutex mutex;

  // Under the lock.
  size_t Readers() const { return readers_; }  // the most threads there may be
  size_t Threads() const { return threads_.size(); }
  size_t Active() const { return active_; }
  bool HasReaders() const { return !threads_.empty(); }
  bool Stopping() const { return stop_.load(std::memory_order_relaxed); }
  bool IsAwaited(const Task& task) const { return awaited_ == &task; }
  void Enqueue(Task& task);
  void Unqueue(Task& task);
  // Wakes readers for `count` new folders.
  void Wake(size_t count);
  // `task`, read by a reader, lies ahead with `bytes`.
  void CountAhead(Task& task, size_t bytes);
  // The calling thread took `task`; its `bytes` no longer lie ahead.
  void TakeAhead(Task& task, size_t bytes);
  // `task` is read (or failed): its waiter goes on.
  void Finished(Task& task);
  // A reader cannot read `task` for want of the program's own resources: it
  // goes back to the calling thread, and fewer readers read meanwhile.
  void HandBack(Task& task);
  // The calling thread waits a moment (pumping) for readers to give handles
  // back; false when no reader reads.
  bool WaitForReaders(Lock& lock, const std::function<void()>& pump);
  // The calling thread waits, pumping, until `task` is read (true), or
  // until it must read it itself (false: the task is then kReading and out
  // of the queue). Whatever `pump` throws ends the wait.
  bool Await(Task& task, Lock& lock, const std::function<void()>& pump);

 protected:
  // Reads `task` on a reader thread; called and returning with the lock
  // held, which it leaves while it waits on the system. Must not throw;
  // ends with Finished() or HandBack().
  virtual Cost ReadTask(Task& task, Lock& lock) = 0;
  // Whether the handles allow one more folder to be read ahead.
  virtual bool HandlesToSpare() const = 0;
  // The folder that takes the place of `leaving` in the queue, or none.
  virtual Task* NextInQueue(Task& leaving) = 0;

 private:
  struct Order {
    Earlier earlier;
    bool operator()(const Task* a, const Task* b) const { return earlier(a, b); }
  };

  void StartReaders(size_t count);
  void WakeCallerIfDue();
  bool ReaderMayStart() const;
  void ReaderLoop();

  size_t readers_;
  size_t cores_;
  std::condition_variable work_;    // for readers: a folder may be started
  std::condition_variable done_;    // for the caller: the folder it awaits is read (or handed back)
  std::condition_variable exited_;  // for the stop: a reader has ended
  Task* awaited_ = nullptr;
  std::chrono::steady_clock::time_point waitingSince_;  // of the caller, for `awaited_`
  std::atomic<bool> stop_{false};
  std::set<Task*, Order> queue_;            // folders to read, not yet started
  size_t aheadFolders_ = 0, aheadBytes_ = 0;  // read by readers, not yet taken
  size_t active_ = 0;                       // readers reading now
  size_t activeLimit_ = 0;                  // readers that may read at once
  size_t running_ = 0;                      // readers not yet ended
  double slowness_ = 0;                     // microseconds per entry of recent reads, smoothed
  std::vector<std::thread> threads_;        // added to under the lock until stopped
};

}  // namespace walk
