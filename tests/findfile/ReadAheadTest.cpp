// The read-ahead: its threads keep to the readers asked while slow and quick
// folders alternate, the calling thread gets every folder in its order, and
// a stop leaves a reader blocked in the system behind without waiting for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "findfile/ReadAhead.h"
#include "platform/Folder.h"

namespace read_ahead_test {

using walk::ReadAhead;

struct FakeFolder final : ReadAhead::Task {
  size_t index = 0;
  bool slow = false;
  bool hangs = false;
  bool read = false;
  bool byReader = false;
};

bool ByIndex(const ReadAhead::Task* a, const ReadAhead::Task* b) {
  return static_cast<const FakeFolder*>(a)->index < static_cast<const FakeFolder*>(b)->index;
}

// Reads a fake folder: a slow one takes a while and reports waits on the
// system, as a share's would; a quick one reports none. One that hangs
// blocks until released, as a read on a share that stopped answering.
class FakeReader final : public ReadAhead {
 public:
  FakeReader(size_t readers, size_t cores) : ReadAhead(readers, cores, ByIndex) {}

  size_t peakThreads = 0;  // under the lock
  // For a hung read.
  std::mutex hangMutex;
  std::condition_variable hangCv;
  bool hung = false, release = false;

 protected:
  Cost ReadTask(Task& task, Lock& lock) override {
    peakThreads = std::max(peakThreads, Threads());
    FakeFolder& f = static_cast<FakeFolder&>(task);
    Cost cost;
    cost.entries = 1;
    lock.unlock();
    if (f.hangs) {
      std::unique_lock<std::mutex> h(hangMutex);
      hung = true;
      hangCv.notify_all();
      hangCv.wait(h, [this] { return release; });
    } else if (f.slow) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      cost.systemMicros = 2000;
      cost.systemWaits = 4;
    } else {
      cost.systemMicros = 1;
      cost.systemWaits = 0;
    }
    lock.lock();
    f.read = f.byReader = true;
    CountAhead(f, 100);
    Finished(f);
    return cost;
  }
  bool HandlesToSpare() const override { return true; }
  Task* NextInQueue(Task&) override { return nullptr; }
};

TEST(ReadAhead, ThreadsNeverOutnumberTheReadersAskedWhileSlowAndQuickFoldersAlternate) {
  const size_t concurrent = platform::ConcurrentFolderReads();
  for (size_t readers : {0, 1, 2, 3})
    for (size_t cores : {1, 4, 16}) {
      const std::string label = std::to_string(readers) + " readers, " + std::to_string(cores) + " cores";
      auto reader = std::make_shared<FakeReader>(readers, cores);
      std::vector<FakeFolder> folders(48);
      {
        ReadAhead::Lock lock(reader->mutex);
        for (size_t i = 0; i < folders.size(); ++i) {
          folders[i].index = i;
          folders[i].slow = i % 2 == 1;
          reader->Enqueue(folders[i]);
        }
      }
      reader->Start();
      {
        ReadAhead::Lock lock(reader->mutex);
        reader->Wake(folders.size());
      }
      // The calling thread takes them in order, reading itself what no
      // reader may.
      for (FakeFolder& f : folders) {
        ReadAhead::Lock lock(reader->mutex);
        while (!reader->Await(f, lock, nullptr)) {
          f.read = true;
          reader->Finished(f);
        }
        EXPECT_TRUE(f.read) << label;
        reader->TakeAhead(f, 100);
      }
      size_t threads, peak, most;
      {
        ReadAhead::Lock lock(reader->mutex);
        threads = reader->Threads();
        peak = reader->peakThreads;
        most = reader->Readers();
      }
      reader->Stop();
      const size_t allowed = concurrent != 0 ? std::min(readers, concurrent) : readers;
      EXPECT_LE(most, allowed) << label;
      EXPECT_LE(threads, allowed) << label;
      EXPECT_LE(peak, allowed) << label;
      if (readers == 0) {
        EXPECT_TRUE(std::none_of(folders.begin(), folders.end(), [](const FakeFolder& f) { return f.byReader; }))
            << label;
      }
    }
}

TEST(ReadAhead, AStopLeavesAReaderBlockedInTheSystemBehindAndItFreesTheStateWhenItReturns) {
  auto reader = std::make_shared<FakeReader>(1, 1);
  std::weak_ptr<FakeReader> state = reader;
  FakeFolder folder;
  folder.hangs = true;
  {
    ReadAhead::Lock lock(reader->mutex);
    reader->Enqueue(folder);
  }
  reader->Start();
  {
    ReadAhead::Lock lock(reader->mutex);
    reader->Wake(1);
  }
  FakeReader& r = *reader;
  {
    std::unique_lock<std::mutex> h(r.hangMutex);
    r.hangCv.wait(h, [&r] { return r.hung; });
  }
  reader->Stop();  // returns with the reader still blocked
  {
    std::lock_guard<std::mutex> h(r.hangMutex);
    EXPECT_FALSE(r.release);
  }
  reader.reset();
  EXPECT_FALSE(state.expired()) << "the state was freed under a reader still blocked";
  {
    std::lock_guard<std::mutex> h(r.hangMutex);
    r.release = true;
    r.hangCv.notify_all();
  }
  // The reader returns, sees the stop and frees the state on its way out.
  for (int i = 0; i < 6000 && !state.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(state.expired());
}

}  // namespace read_ahead_test
