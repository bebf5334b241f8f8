// The read queue: its threads keep to the readers asked while slow and quick
// tasks alternate, queued tasks start in the order of their keys, the caller
// gets every task it awaits, and a stop returns within its grace, leaving a
// reader blocked in the system behind to free the state when it returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "findfile/walk/ReadQueue.h"
#include "platform/Folder.h"

namespace read_queue_test {

using walk::ReadQueue;

// What the fake tasks share with the test.
struct Board {
  std::mutex m;
  std::condition_variable cv;
  size_t working = 0, peakWorking = 0;
  std::vector<uint32_t> order;  // the keys' last index, as tasks started
  bool hung = false, release = false;
  bool destroyed = false;  // of the task that hangs
};

// A slow task takes a while and reports waits on the system, as a share's
// read would; a quick one reports none. One that hangs blocks until
// released, as a read on a share that stopped answering.
struct FakeTask final : ReadQueue::Task {
  FakeTask(std::shared_ptr<Board> b, uint32_t i, bool slow, bool hangs)
      : board(std::move(b)), index(i), slow(slow), hangs(hangs) {}
  ~FakeTask() override {
    if (!hangs) return;
    std::lock_guard<std::mutex> lock(board->m);
    board->destroyed = true;
  }
  walk::ReadCost Run(const std::atomic<bool>&) override {
    {
      std::unique_lock<std::mutex> lock(board->m);
      board->order.push_back(index);
      board->peakWorking = std::max(board->peakWorking, ++board->working);
      if (hangs) {
        board->hung = true;
        board->cv.notify_all();
        board->cv.wait(lock, [this] { return board->release; });
      }
    }
    walk::ReadCost cost;
    cost.entries = 1;
    if (slow) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      cost.systemMicros = 2000;
      cost.systemWaits = 4;
    } else {
      cost.systemMicros = 1;
      cost.systemWaits = 0;
    }
    std::lock_guard<std::mutex> lock(board->m);
    --board->working;
    ran = true;
    return cost;
  }
  size_t Bytes() const override { return 100; }

  std::shared_ptr<Board> board;
  uint32_t index;
  bool slow, hangs;
  bool ran = false;
};

ReadQueue::Key KeyOf(uint32_t i) { return ReadQueue::Key{i / 7, i}; }

TEST(ReadQueue, ThreadsNeverOutnumberTheReadersAskedWhileSlowAndQuickTasksAlternate) {
  const size_t concurrent = platform::ConcurrentFolderReads();
  for (size_t readers : {0, 1, 2, 3})
    for (size_t cores : {1, 4, 16}) {
      const std::string label = std::to_string(readers) + " readers, " + std::to_string(cores) + " cores";
      auto board = std::make_shared<Board>();
      ReadQueue queue(readers, cores);
      for (uint32_t i = 0; i < 48; ++i) queue.Submit(KeyOf(i), std::make_unique<FakeTask>(board, i, i % 2 == 1, false));
      // The caller takes them in order, running itself what no reader may.
      size_t byReaders = 0, mostThreads = 0;
      for (uint32_t i = 0; i < 48; ++i) {
        ReadQueue::Awaited got = queue.Await(KeyOf(i), nullptr);
        ASSERT_TRUE(got.task) << label;
        auto& task = static_cast<FakeTask&>(*got.task);
        EXPECT_EQ(task.index, i) << label;
        if (got.ran)
          ++byReaders;
        else
          task.Run(std::atomic<bool>{false});
        EXPECT_TRUE(task.ran) << label;
        queue.Retire(KeyOf(i));
        mostThreads = std::max(mostThreads, queue.Threads());
      }
      const size_t allowed = concurrent != 0 ? std::min(readers, concurrent) : readers;
      EXPECT_LE(queue.Readers(), allowed) << label;
      EXPECT_LE(mostThreads, allowed) << label;
      EXPECT_LE(board->peakWorking, std::max<size_t>(allowed, 1)) << label;
      if (readers == 0) {
        EXPECT_EQ(byReaders, 0u) << label;
      }
    }
}

TEST(ReadQueue, QueuedTasksStartInTheOrderOfTheirKeys) {
  auto board = std::make_shared<Board>();
  ReadQueue queue(1, 1);
  // The one reader is held by a first task while the rest are queued in
  // another order than their keys'.
  queue.Submit(ReadQueue::Key{0}, std::make_unique<FakeTask>(board, 0, false, true));
  {
    std::unique_lock<std::mutex> lock(board->m);
    board->cv.wait(lock, [&] { return board->hung; });
  }
  std::vector<uint32_t> shuffled;
  for (uint32_t i = 1; i <= 40; ++i) shuffled.push_back(i * 37 % 41);
  for (uint32_t i : shuffled) queue.Submit(KeyOf(i), std::make_unique<FakeTask>(board, i, false, false));
  {
    std::lock_guard<std::mutex> lock(board->m);
    board->release = true;
    board->cv.notify_all();
  }
  // Taken as they come, not awaited: a task awaited would start first.
  std::vector<std::pair<ReadQueue::Key, std::unique_ptr<ReadQueue::Task>>> done;
  for (int i = 0; i < 60000 && done.size() < 41; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    queue.TakeFinished(done);
  }
  ASSERT_EQ(done.size(), 41u);
  EXPECT_TRUE(std::is_sorted(done.begin(), done.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; }));
  std::lock_guard<std::mutex> lock(board->m);
  ASSERT_EQ(board->order.size(), 41u);
  EXPECT_TRUE(std::is_sorted(board->order.begin(), board->order.end()));
}

TEST(ReadQueue, AStopReturnsWithinItsGraceAndTheReaderBlockedInTheSystemFreesTheStateWhenItReturns) {
  auto board = std::make_shared<Board>();
  {
    ReadQueue queue(1, 1);
    queue.Submit(ReadQueue::Key{0}, std::make_unique<FakeTask>(board, 0, false, true));
    {
      std::unique_lock<std::mutex> lock(board->m);
      board->cv.wait(lock, [&] { return board->hung; });
    }
    const auto began = std::chrono::steady_clock::now();
    queue.Stop();  // returns with the reader still blocked
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
  }
  {
    std::lock_guard<std::mutex> lock(board->m);
    EXPECT_FALSE(board->destroyed) << "the state was freed under a reader still blocked";
    board->release = true;
    board->cv.notify_all();
  }
  // The reader returns, sees the stop and frees the state, and the task
  // with it, on its way out.
  bool destroyed = false;
  for (int i = 0; i < 6000 && !destroyed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard<std::mutex> lock(board->m);
    destroyed = board->destroyed;
  }
  EXPECT_TRUE(destroyed);
}

}  // namespace read_queue_test
