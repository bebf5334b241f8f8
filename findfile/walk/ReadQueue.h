// The read queue: reader threads that run read jobs ahead of the walk, in
// the order of keys the caller gives, how many of them there are, and how
// they stop. The engine's only lock, private to it.
//
// Contract:
// - Threads: never more than `readers` (as asked, and at most
//   platform::ConcurrentFolderReads()); at first no more than the
//   processors, then one more per read seen to wait on slow storage, or
//   after the caller waited kBusyReadersWait for a task with every reader
//   busy. A thread that cannot be started leaves the queue with the readers
//   it has, or none. Readers take none of the stop signals. No thread holds
//   the lock while it makes a system call: tasks run, threads start and
//   the caller is woken outside it.
// - Order: queued tasks start in the order of their keys, which the queue
//   only compares; a task the caller awaits starts first, bounds or not.
// - Bounds: the caller submits read-ahead only while Full() says no: at
//   most kMaxAheadFolders tasks are submitted and not retired, and readers
//   start none while the results finished and not retired hold
//   kMaxAheadBytes, so memory stays bounded whatever the tree. Once the
//   folders' bound is reached, Full() says so until kRefillFolders of them
//   are retired: read-ahead is refilled in batches.
// - Waking: a submitted task wakes a reader only when no reader is up to
//   take it, or the tasks queued outnumber kQueuedPerReader for each reader
//   up; readers at work count as up only while tasks finish (within
//   kStalledReads of the last), so that a reader held by the system (a slow
//   or hung folder) does not keep the rest queued: the caller, while it
//   waits, wakes one for them. A task the caller awaits wakes one if any
//   waits.
// - Waiting: the caller, awaiting a key, runs its pump every kPumpInterval;
//   it is woken sooner once that task is done and a few more lie done, or
//   no reader works, so that where the readers are the bottleneck it wakes
//   once per few tasks. Whatever the pump throws ends the wait.
// - Stop: Stop() asks every reader to end (a running task sees `stopping`),
//   waits kStopGrace at most, then leaves readers blocked in the system to
//   end on their own: the queue's state is owned jointly with them, and the
//   last one out frees it, with the tasks it still holds.
// - Calls: every member function on the calling thread alone.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "findfile/walk/ReadJob.h"

namespace walk {

// Read-ahead is bounded in tasks and in the memory of their results.
// Tasks: a folder's record and its job are a few hundred bytes, and a walk
// gains nothing from reading more folders ahead than readers can use while
// the caller hands out one folder's entries. Bytes: what a large folder's
// listing takes is read ahead once, not many times over.
constexpr size_t kMaxAheadFolders = 1024;
constexpr size_t kMaxAheadBytes = size_t(8) << 20;
// Where reads are quick, a reader that is up takes the next task sooner
// than another can be woken, and waking one (two switches of thread) costs
// more than reading a folder of a few files: a reader is woken for a task
// only when none is up or the queue outgrows those up, and read-ahead is
// refilled in batches, so that readers faster than the caller read a batch
// and sleep once instead of once for each folder. Where reads are slow the
// queue grows, and wakes more readers as it grows.
constexpr size_t kRefillFolders = 64;
constexpr size_t kQueuedPerReader = 8;
constexpr auto kStalledReads = std::chrono::milliseconds(2);

// How long a stop waits for the readers before it leaves those still
// blocked in the system to end on their own.
constexpr auto kStopGrace = std::chrono::milliseconds(250);

class ReadQueue {
 public:
  // The walk's order: a path of indices, compared in lexicographic order.
  using Key = std::vector<uint32_t>;

  struct Task {
    virtual ~Task() = default;
    // On a reader; must not throw.
    virtual ReadCost Run(const std::atomic<bool>& stopping) = 0;
    // The memory its result holds, once run.
    virtual size_t Bytes() const = 0;
  };

  // `cores`: the processors readers may keep busy while reads are quick.
  ReadQueue(size_t readers, size_t cores);
  // Stop().
  ~ReadQueue();
  ReadQueue(const ReadQueue&) = delete;
  ReadQueue& operator=(const ReadQueue&) = delete;

  // The most reader threads there may be; 0: tasks are the caller's to run.
  size_t Readers() const;
  size_t Threads() const;
  bool Full() const;

  void Submit(Key key, std::unique_ptr<Task> task);
  // A task not started yet, back to the caller (nullptr: started or done; it
  // comes back through Await or TakeFinished). It leaves the bounds.
  std::unique_ptr<Task> Withdraw(const Key& key);
  // The task of `key`, done (`ran`), or not started and no reader left to
  // run it (the caller runs it). The task must have been submitted.
  struct Awaited {
    std::unique_ptr<Task> task;
    bool ran = false;
  };
  Awaited Await(const Key& key, const std::function<void()>& pump);
  // Whether tasks are done and not taken; no lock.
  bool AnyFinished() const { return finished_->load(std::memory_order_acquire) != 0; }
  // The tasks done and not yet taken, appended to `out` in key order.
  void TakeFinished(std::vector<std::pair<Key, std::unique_ptr<Task>>>& out);
  // The caller is done with the task of `key` (taken, or run itself): it
  // leaves the bounds.
  void Retire(const Key& key);
  // A reader's task failed for want of the program's own resources: fewer
  // readers work at once for a while.
  void Fewer();
  // See the contract; returns within about kStopGrace.
  void Stop();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  const std::atomic<size_t>* finished_;
};

}  // namespace walk
