#include "findfile/FolderWalk.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "platform/Threads.h"

namespace {

using platform::FolderStatus;

// Handles the process keeps for everything but the walk (the list being
// saved, a started document viewer, the system's own).
constexpr size_t kReservedHandles = 16;
// The fewest open folders a walk needs: the starting folder, which stays
// open, and a parent and its child, or two steps of a reopening.
constexpr size_t kMinBudget = 3;
// Handles a reader leaves to the folder the calling thread waits for: its
// own, and its parent's opened again.
constexpr size_t kHandlesForAwaited = 2;

// Read-ahead stops while this much lies read and not yet handed out, so
// memory stays bounded whatever the tree.
constexpr size_t kMaxAheadFolders = 1024;
constexpr size_t kMaxAheadBytes = size_t(8) << 20;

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

// How long a stopped walk waits for its readers before it leaves those still
// blocked in the system to end on their own.
constexpr auto kStopGrace = std::chrono::milliseconds(250);
// How often the calling thread looks at its messages while it waits.
constexpr auto kPumpInterval = std::chrono::milliseconds(20);
// How long the calling thread waits for a folder no reader has started,
// every reader busy, before one more reader starts for it.
constexpr auto kBusyReadersWait = std::chrono::milliseconds(100);

bool IsShortage(const FolderStatus& s) {
  return s.kind == FolderStatus::kNoHandles || s.kind == FolderStatus::kNoMemory;
}

size_t BudgetFor(size_t requested) {
  size_t budget = requested;
  if (budget == 0) {
    const size_t free = platform::OpenFolderLimit();
    budget = free == 0                     ? SIZE_MAX
             : free > 2 * kReservedHandles ? free - kReservedHandles
                                           : free / 2;
  }
  return std::max(budget, kMinBudget);
}

size_t BytesOf(const platform::FolderEntry& e) {
  return sizeof(e) + 64 + e.name.size() + e.systemName.size();
}

}  // namespace

// An entry of a read folder that is not entered: a file, a folder passed
// over, or an entry that cannot be read.
struct FolderWalk::FileItem {
  platform::FolderEntry entry;
  platform::CalendarTime localWrite;  // of a file, when hasLocalWrite
  bool hasLocalWrite = false;
  FolderStatus failed;  // kEntryFailed: the entry cannot be read
};

// One entry of a read folder: a folder to enter (its entry is the child's
// origin) or anything else. Small, as a folder may hold many.
struct FolderWalk::Item {
  std::unique_ptr<Node> child;
  std::unique_ptr<FileItem> file;
};

// What reading a folder gave, and its handle while subfolders are still to
// be opened through it; made when the folder is read.
struct FolderWalk::Read {
  // Set by the thread that reads the folder, then only read.
  platform::Folder folder;
  platform::FolderIdentity identity;
  FolderStatus endStatus{FolderStatus::kEnd, 0};  // what ended the read
  std::deque<Item> items;  // taken from the front as they are handed out
  size_t bytes = 0;
  // What the opening and reading cost outside the walk's own lock: the time,
  // and whether the thread had to wait on the system (-1: unknown).
  double systemMicros = 0;
  long long systemWaits = -1;

  // Under the mutex.
  bool aheadCounted = false;  // read by a reader and not yet taken
  size_t unopenedChildren = 0;
  size_t pins = 0;     // threads opening a subfolder through the handle now
  bool lost = false;   // could not be opened again: lostStatus
  FolderStatus lostStatus;
};

namespace {

// Times a stretch of system calls on this thread, and counts its waits on
// the system, for the readers' slowness.
class SystemClock {
 public:
  SystemClock() : began_(std::chrono::steady_clock::now()), waits_(platform::ThreadWaitCount()) {}
  void AddTo(FolderWalk::Read& read) const;

 private:
  std::chrono::steady_clock::time_point began_;
  long long waits_;
};

}  // namespace

void SystemClock::AddTo(FolderWalk::Read& read) const {
  read.systemMicros +=
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began_).count();
  const long long now = platform::ThreadWaitCount();
  if (waits_ < 0 || now < 0) return;
  read.systemWaits = std::max<long long>(read.systemWaits, 0) + (now - waits_);
}

// One folder of the walk: a small record until it is read. Its parent's
// item owns it until it is entered, then the walk.
struct FolderWalk::Node {
  enum State : uint8_t { kQueued, kReading, kRead };

  Node* parent = nullptr;
  std::unique_ptr<Read> read;
  // Its entry in the parent, as much as opening it takes: a folder entry's
  // size and times are never handed on.
  std::string name, systemName;
  uint32_t attributes = 0;
  bool mountedVolume = false;
  uint32_t depth = 0;
  uint32_t index = 0;       // among the parent's entries
  uint32_t pathLength = 0;  // of the walk's path while this folder is handed out
  FolderStatus openStatus;  // kOk when it was opened
  State state = kQueued;
  bool inQueue = false;     // in the readers' queue
  bool byCaller = false;    // a reader could not read it for want of memory or handles
  bool parentLost = false;  // openStatus is the parent's: it could not be opened again
  bool silent = false;      // that failure was told with an earlier subfolder
  std::exception_ptr failure;  // a reader's, handed to the calling thread

  platform::FolderEntry Origin() const {
    platform::FolderEntry entry;
    entry.name = name;
    entry.systemName = systemName;
    entry.attributes = attributes;
    entry.mountedVolume = mountedVolume;
    return entry;
  }
  bool IsOpen() const { return read && read->folder.IsOpen(); }
};

namespace {

// Earlier in the depth-first order: the order of the children of the first
// ancestors where the two folders part. Queued folders never lie one inside
// the other.
struct EarlierInWalk {
  bool operator()(const FolderWalk::Node* a, const FolderWalk::Node* b) const {
    if (a == b) return false;
    while (a->depth > b->depth) a = a->parent;
    while (b->depth > a->depth) b = b->parent;
    if (a == b) return false;
    while (a->parent != b->parent) {
      a = a->parent;
      b = b->parent;
    }
    return a->index < b->index;
  }
};

}  // namespace

// Everything the readers touch. Owned jointly by the walk and its readers,
// so that a reader blocked in the system past the walk's end frees it when
// it returns.
struct FolderWalk::Engine : std::enable_shared_from_this<Engine> {
  using Lock = std::unique_lock<std::mutex>;

  Options options;
  std::string start;  // the starting folder, by which it is opened, once
  // The folders entered, outermost first (the starting folder first), the
  // one about to be entered, and one that could not be, while its error is
  // told. Every other folder is owned by its parent's item.
  std::vector<std::unique_ptr<Node>> entered;
  std::unique_ptr<Node> pending, retired;

  std::mutex mutex;
  std::condition_variable work;    // for readers: a folder may be started
  std::condition_variable done;    // for the caller: the folder it awaits is read (or handed back)
  std::condition_variable exited;  // for the walk's end: a reader has ended
  Node* awaited = nullptr;
  std::chrono::steady_clock::time_point waitingSince;  // of the caller, for `awaited`
  std::atomic<bool> stop{false};
  std::set<Node*, EarlierInWalk> queue;  // folders to enter, not yet started
  std::vector<Node*> openNodes;          // read folders kept open for subfolders to come
  size_t openCount = 0;
  size_t budget = 0;
  size_t aheadFolders = 0, aheadBytes = 0;  // read by readers, not yet taken
  size_t active = 0;                        // readers reading now
  size_t activeLimit = 0;                   // readers that may read ahead at once
  size_t cores = 1;
  size_t running = 0;                       // readers not yet ended
  double slowness = 0;                      // microseconds per entry of recent reads, smoothed
  std::vector<std::thread> threads;         // added to under the mutex until stopped

  ~Engine();
  void StartReaders(size_t count);
  void ReaderLoop();
  bool ReaderMayStart() const;
  void ReadFolder(Node& node, Lock& lock, bool onCaller);
  bool WaitForHandles(Node& node, Lock& lock, bool onCaller);
  FolderStatus EnsureOpen(Node& node);
  bool ReleaseOne(const Node* keep);
  void Close(Node& node);
  void CloseIfDone(Node& node);
  void Finished(Node& node);
  void Acquire(Node& node);
  void Drop(Node& node);
  std::string PathOf(const Node& node) const;
};

FolderWalk::Engine::~Engine() {
  // Torn down without recursion, however deep the tree, and without
  // allocating, as it may run when memory ran out: the folders still to
  // free are chained through their parent pointers, which are no longer
  // needed.
  Node* rest = nullptr;
  auto chain = [&rest](std::unique_ptr<Node>& owned) {
    if (!owned) return;
    Node* node = owned.release();
    node->parent = rest;
    rest = node;
  };
  for (auto& node : entered) chain(node);
  chain(pending);
  chain(retired);
  while (rest) {
    Node* node = rest;
    rest = node->parent;
    if (node->read)
      for (Item& item : node->read->items) chain(item.child);
    delete node;
  }
}

std::string FolderWalk::Engine::PathOf(const Node& node) const {
  std::vector<const Node*> chain;
  for (const Node* n = &node; n->parent; n = n->parent) chain.push_back(n);
  std::string path = start;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    path += (*it)->name;
    path += platform::kPathSeparator;
  }
  return path;
}

// ---------------------------------------------------------------------------
// Readers, under the mutex

// Readers never outnumber `options.readers`; a machine that cannot start a
// thread (no memory, no thread left) walks with the readers it has, or none.
void FolderWalk::Engine::StartReaders(size_t count) {
  count = std::min(count, options.readers);
  if (threads.size() >= count || stop) return;
  const platform::HelperThreadSignals signalsStayHere;
  while (threads.size() < count) {
    try {
      threads.emplace_back([self = shared_from_this()] { self->ReaderLoop(); });
      ++running;
    } catch (...) {
      options.readers = threads.size();
      activeLimit = std::min(activeLimit, options.readers);
      return;
    }
  }
}

bool FolderWalk::Engine::ReaderMayStart() const {
  if (awaited && awaited->state == Node::kQueued && !awaited->byCaller) return true;
  return !queue.empty() && active < activeLimit && aheadFolders < kMaxAheadFolders &&
         aheadBytes < kMaxAheadBytes && openCount + kHandlesForAwaited < budget;
}

void FolderWalk::Engine::ReaderLoop() {
  Lock lock(mutex);
  for (;;) {
    work.wait(lock, [this] { return stop || ReaderMayStart(); });
    if (stop) break;
    Node* pick = awaited && awaited->state == Node::kQueued && !awaited->byCaller ? awaited : *queue.begin();
    Node& node = *pick;
    if (node.inQueue) {
      queue.erase(&node);
      node.inQueue = false;
    }
    node.state = Node::kReading;
    ++active;
    const auto began = std::chrono::steady_clock::now();
    try {
      ReadFolder(node, lock, false);
    } catch (const std::bad_alloc&) {
      if (!lock.owns_lock()) lock.lock();
      if (node.state == Node::kReading && !node.IsOpen()) {
        // Short of memory before it was opened: the calling thread reads it.
        WaitForHandles(node, lock, false);
      } else {
        node.failure = std::current_exception();
        Finished(node);
      }
    } catch (...) {
      // Handed to the calling thread when it needs this folder.
      if (!lock.owns_lock()) lock.lock();
      node.failure = std::current_exception();
      Finished(node);
    }
    --active;
    // A read that hardly waited on the system came from storage that
    // answers at once, however long it took (the processors may be busy, a
    // lock of the kernel taken): only the waits of slow storage are worth
    // more readers.
    double micros =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began).count();
    size_t entries = 0;
    if (node.read) {
      entries = node.read->items.size();
      if (node.read->systemWaits >= 0)
        micros = node.read->systemWaits >= kWaitsOfSlowStorage ? node.read->systemMicros : 0;
    }
    slowness = 0.8 * slowness + 0.2 * micros / double(entries + kEntriesPerOpening);
    const size_t limit = std::min(slowness > kSlowMicrosecondsPerEntry ? options.readers : cores, options.readers);
    // One more reader per slow read: a single read held up by the system
    // (a lock of the kernel, a busy processor) starts no crowd of threads,
    // and a share that is slow throughout has them all after as many reads.
    if (limit > threads.size() && !stop) {
      StartReaders(threads.size() + 1);
      work.notify_all();
    }
    activeLimit = limit;
  }
  --running;
  exited.notify_all();
}

// ---------------------------------------------------------------------------
// Handles, under the mutex

void FolderWalk::Engine::Close(Node& node) {
  openNodes.erase(std::remove(openNodes.begin(), openNodes.end(), &node), openNodes.end());
  node.read->folder.Close();
  assert(openCount > 0);
  --openCount;
}

// Closes the shallowest folder kept open only for subfolders to come, other
// than `keep` and the starting folder; false when there is none.
bool FolderWalk::Engine::ReleaseOne(const Node* keep) {
  Node* best = nullptr;
  for (Node* n : openNodes)
    if (n != keep && n->parent && n->read->pins == 0 && (!best || n->depth < best->depth)) best = n;
  if (!best) return false;
  Close(*best);
  return true;
}

void FolderWalk::Engine::CloseIfDone(Node& node) {
  // The starting folder stays open: it is never opened again by its path.
  if (!node.parent || !node.IsOpen() || node.read->unopenedChildren != 0 || node.read->pins != 0) return;
  Close(node);
  if (!queue.empty()) work.notify_one();
}

// Opens a closed folder again, name by name from its nearest open ancestor
// (the starting folder at worst, which stays open), checking that each is
// the folder it was. Rare: only past the budget. A shortage is returned for
// the caller to cope with; any other failure loses the folder for good.
FolderStatus FolderWalk::Engine::EnsureOpen(Node& node) {
  if (node.IsOpen()) return FolderStatus{};
  if (node.read->lost) return node.read->lostStatus;
  std::vector<Node*> chain;
  Node* anchor = &node;
  for (; !anchor->IsOpen(); anchor = anchor->parent) {
    assert(anchor->parent);  // the starting folder is open
    chain.push_back(anchor);
  }
  std::reverse(chain.begin(), chain.end());
  // The anchor, and two steps of the chain at once.
  while (openCount + 2 > budget && ReleaseOne(anchor)) {
  }
  Node* previous = anchor;
  FolderStatus status;
  for (Node* step : chain) {
    status = step->read->folder.OpenChild(previous->read->folder, step->Origin());
    if (previous != anchor) previous->read->folder.Close();
    if (status.Ok() && step->read->folder.Identity() != step->read->identity) {
      step->read->folder.Close();
      status = FolderStatus{FolderStatus::kGone, 0};
    }
    if (!status.Ok()) {
      if (!IsShortage(status)) {
        node.read->lost = true;
        node.read->lostStatus = status;
      }
      return status;
    }
    previous = step;
  }
  ++openCount;
  openNodes.push_back(&node);
  return status;
}

// No handle to open `node` with and none to free: a reader hands the folder
// to the calling thread; the calling thread waits while readers hold
// handles (true: try again). False: nobody holds one that could be freed.
bool FolderWalk::Engine::WaitForHandles(Node& node, Lock& lock, bool onCaller) {
  if (!onCaller) {
    node.state = Node::kQueued;
    node.byCaller = true;
    activeLimit = active > 1 ? active - 1 : 1;
    if (&node == awaited) done.notify_one();
    return true;
  }
  if (active == 0) return false;
  lock.unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (options.pump) options.pump();
  lock.lock();
  return true;
}

// ---------------------------------------------------------------------------
// Reading a folder

// Opens and reads `node` whole; called and returning with the lock held,
// which it leaves while it waits on the system. The node is kReading; a
// reader may hand it back (kQueued, byCaller) for the calling thread.
void FolderWalk::Engine::ReadFolder(Node& node, Lock& lock, bool onCaller) {
  Node* parent = node.parent;
  if (!node.read) node.read.reset(new Read);
  Read& read = *node.read;
  FolderStatus status;
  for (;;) {
    if (parent) {
      const bool toldBefore = parent->read->lost;
      status = EnsureOpen(*parent);
      if (!status.Ok() && !IsShortage(status)) {
        // The parent was moved or replaced since it was read: its subfolders
        // are no longer where the walk found them. Told once.
        node.openStatus = status;
        node.parentLost = true;
        node.silent = toldBefore;
        --parent->read->unopenedChildren;
        Finished(node);
        return;
      }
      if (status.Ok()) {
        while (openCount >= budget && ReleaseOne(parent)) {
        }
        if (openCount >= budget && active > (onCaller ? 0 : 1)) {
          // Within the budget: the handles other readers hold come back.
          WaitForHandles(node, lock, onCaller);
          if (!onCaller) return;
          continue;
        }
        ++parent->read->pins;
        ++openCount;
        lock.unlock();
        const SystemClock opening;
        status = read.folder.OpenChild(parent->read->folder, node.Origin());
        opening.AddTo(read);
        lock.lock();
        --parent->read->pins;
        if (!status.Ok()) --openCount;
      }
    } else {
      ++openCount;
      lock.unlock();
      const SystemClock opening;
      status = read.folder.Open(start);
      opening.AddTo(read);
      lock.lock();
      if (!status.Ok()) --openCount;
    }
    if (!IsShortage(status)) break;
    // The program's own shortage, not the tree's: fewer folders kept open,
    // fewer readers, the calling thread; where none helps, the run fails.
    if (status.kind == FolderStatus::kNoHandles) budget = std::max(openCount, kMinBudget);
    if (ReleaseOne(parent)) continue;
    if (WaitForHandles(node, lock, onCaller)) {
      if (!onCaller) return;
      continue;
    }
    throw Shortage((status.kind == FolderStatus::kNoMemory ? "Out of memory reading folder \""
                                                            : "Too many open files to read folder \"") +
                       PathOf(node) + "\"",
                   status);
  }
  if (parent && --parent->read->unopenedChildren == 0) CloseIfDone(*parent);
  if (!status.Ok()) {
    node.openStatus = status;
    Finished(node);
    return;
  }

  lock.unlock();
  // Filled by this thread alone: nobody looks at a folder being read.
  std::deque<Item>& items = read.items;
  size_t bytes = 0, children = 0;
  FolderStatus end{FolderStatus::kEnd, 0};
  const SystemClock reading;
  try {
    read.identity = read.folder.Identity();
    platform::FolderEntry entry;
    while (!stop.load(std::memory_order_relaxed)) {
      if (onCaller && options.pump) options.pump();
      const FolderStatus next = read.folder.Next(entry);
      if (!next.Ok() && next.kind != FolderStatus::kEntryFailed) {
        end = next;
        break;
      }
      Item item;
      bytes += sizeof(Item) + BytesOf(entry);
      if (next.Ok() && entry.IsDirectory() && options.enter && options.enter(entry)) {
        item.child.reset(new Node);
        Node& child = *item.child;
        child.parent = &node;
        child.depth = node.depth + 1;
        child.index = uint32_t(items.size());
        child.name = std::move(entry.name);
        child.systemName = std::move(entry.systemName);
        child.attributes = entry.attributes;
        child.mountedVolume = entry.mountedVolume;
        ++children;
      } else {
        item.file.reset(new FileItem);
        FileItem& file = *item.file;
        if (!next.Ok())
          file.failed = next;
        else if (!entry.IsDirectory())
          file.hasLocalWrite = platform::FileTimeToLocalCalendar(entry.lastWriteTime, file.localWrite);
        file.entry = std::move(entry);
      }
      items.push_back(std::move(item));
    }
  } catch (...) {
    items.clear();
    lock.lock();
    Close(node);
    if (onCaller) throw;
    // A reader short of memory: the calling thread reads this folder itself
    // (its parent opened again if need be), and fewer readers read meanwhile.
    if (parent) ++parent->read->unopenedChildren;
    WaitForHandles(node, lock, false);
    return;
  }
  reading.AddTo(read);
  lock.lock();

  read.endStatus = end;
  read.bytes = bytes;
  read.unopenedChildren = children;
  if (children == 0 && node.parent) {
    read.folder.Close();
    --openCount;
  } else {
    openNodes.push_back(&node);
  }
  if (!onCaller) {
    read.aheadCounted = true;
    ++aheadFolders;
    aheadBytes += bytes;
  }
  if (!threads.empty() && !stop && children != 0) {
    try {
      for (Item& item : read.items)
        if (item.child) {
          queue.insert(item.child.get());
          item.child->inQueue = true;
        }
    } catch (const std::bad_alloc&) {
      // The rest is read when the walk needs it, as the folder awaited.
    }
    if (children > 1)
      work.notify_all();
    else
      work.notify_one();
  }
  Finished(node);
}

void FolderWalk::Engine::Finished(Node& node) {
  node.state = Node::kRead;
  if (&node == awaited) done.notify_one();
}

// Makes `node` read and takes it out of the read-ahead. With readers a
// reader reads it while the calling thread pumps, so that a hung folder
// never keeps it from a stop request; without, or where readers could not,
// the calling thread reads it itself.
void FolderWalk::Engine::Acquire(Node& node) {
  Lock lock(mutex);
  // On every way out, a pump's stop request included.
  struct Unawait {
    Engine& e;
    Lock& lock;
    ~Unawait() {
      if (!lock.owns_lock()) lock.lock();
      e.awaited = nullptr;
    }
  } unawait{*this, lock};
  while (node.state != Node::kRead) {
    if (node.state == Node::kQueued && (threads.empty() || node.byCaller)) {
      if (node.inQueue) {
        queue.erase(&node);
        node.inQueue = false;
      }
      node.state = Node::kReading;
      ReadFolder(node, lock, true);
      continue;
    }
    if (awaited != &node) {
      awaited = &node;
      waitingSince = std::chrono::steady_clock::now();
    }
    if (node.state == Node::kQueued) {
      // Every reader busy for a while (blocked on a slow folder, maybe): one
      // more, if allowed.
      if (active >= threads.size() && std::chrono::steady_clock::now() - waitingSince >= kBusyReadersWait)
        StartReaders(threads.size() + 1);
      work.notify_all();
    }
    done.wait_for(lock, kPumpInterval);
    if (node.state == Node::kRead || !options.pump) continue;
    lock.unlock();
    options.pump();
    lock.lock();
  }
  if (node.read && node.read->aheadCounted) {
    node.read->aheadCounted = false;
    --aheadFolders;
    aheadBytes -= node.read->bytes;
    if (!queue.empty()) work.notify_one();
  }
  if (node.failure) std::rethrow_exception(node.failure);
}

// The pending folder, which will not be entered and which no reader has
// started: it is never read.
void FolderWalk::Engine::Drop(Node& node) {
  Node& parent = *node.parent;
  if (node.inQueue) {
    queue.erase(&node);
    node.inQueue = false;
  }
  if (--parent.read->unopenedChildren == 0) CloseIfDone(parent);
  assert(pending.get() == &node);
  pending.reset();
}

// ---------------------------------------------------------------------------
// Handing out

FolderWalk::FolderWalk(std::string start, Options options) : engine_(std::make_shared<Engine>()) {
  Engine& e = *engine_;
  e.options = std::move(options);
  path_ = std::move(start);
  e.entered.emplace_back(new Node);
  e.entered.back()->pathLength = uint32_t(path_.size());
  e.start = path_;
  e.budget = BudgetFor(e.options.openBudget);
  const unsigned cores = std::thread::hardware_concurrency();
  e.cores = cores == 0 ? 2 : cores;
  // Where the system reads one folder at a time, one reader overlaps it
  // with the caller's work, and more would only wait on each other.
  const size_t concurrent = platform::ConcurrentFolderReads();
  if (concurrent != 0) e.options.readers = std::min(e.options.readers, concurrent);
  // The rest start only once reads are seen to wait on the storage: each
  // thread costs memory, and where reads are quick they would not work.
  e.activeLimit = std::min(e.options.readers, e.cores);
  Engine::Lock lock(e.mutex);
  try {
    e.threads.reserve(e.options.readers);
  } catch (const std::bad_alloc&) {
    e.options.readers = e.activeLimit = 0;
  }
  e.StartReaders(e.activeLimit);
}

FolderWalk::~FolderWalk() {
  Engine& e = *engine_;
  std::vector<std::thread> threads;
  bool allEnded;
  {
    Engine::Lock lock(e.mutex);
    e.stop = true;
    e.work.notify_all();
    allEnded = e.exited.wait_for(lock, kStopGrace, [&e] { return e.running == 0; });
    threads = std::move(e.threads);
  }
  for (std::thread& t : threads) {
    if (allEnded)
      t.join();
    else
      t.detach();  // blocked in the system: it frees the engine when it returns
  }
}

// Leaves the innermost folder, which is done.
void FolderWalk::Pop() {
  Engine& e = *engine_;
  Node& node = *stack_.back();
  stack_.pop_back();
  {
    Engine::Lock lock(e.mutex);
    if (node.IsOpen()) e.Close(node);
  }
  std::unique_ptr<Node> done = std::move(e.entered.back());
  e.entered.pop_back();
  assert(done.get() == &node);
  if (!stack_.empty()) path_.resize(stack_.back()->pathLength);
}

void FolderWalk::PassOver() {
  if (!pendingChild_) return;
  Node& child = *pendingChild_;
  {
    Engine::Lock lock(engine_->mutex);
    if (child.state == Node::kQueued && engine_->awaited != &child) {
      pendingChild_ = nullptr;
      engine_->Drop(child);
      return;
    }
  }
  // Read ahead already, or being read: walked without handing anything out.
  skipDepth_ = stack_.size() + 1;
}

FolderWalk::Step FolderWalk::Next() {
  for (;;) {
    size_t depth = 0;
    const Step step = NextStep(depth);
    if (skipDepth_ != 0) {
      if (step != kEnd && depth >= skipDepth_) continue;
      skipDepth_ = 0;
    }
    return step;
  }
}

FolderWalk::Step FolderWalk::NextStep(size_t& depth) {
  Engine& e = *engine_;
  if (e.retired) {
    path_.resize(stack_.back()->pathLength);
    e.retired.reset();
  }
  if (!started_) {
    started_ = true;
    Node& root = *e.entered.front();
    e.Acquire(root);
    if (!root.openStatus.Ok()) {
      // The starting folder is told even when it does not exist.
      error_ = root.openStatus;
      errorAtStart_ = true;
      e.entered.clear();
      return kFolderError;
    }
    stack_.push_back(&root);
  }
  for (;;) {
    if (pendingChild_) {
      Node& child = *pendingChild_;
      pendingChild_ = nullptr;
      path_ += child.name;
      path_ += platform::kPathSeparator;
      e.Acquire(child);
      if (child.openStatus.Ok()) {
        child.pathLength = uint32_t(path_.size());
        e.entered.push_back(std::move(e.pending));
        stack_.push_back(&child);
        continue;
      }
      depth = stack_.size() + 1;
      // A subfolder that vanished or became a link since its entry was read
      // is passed over in silence; a parent that could not be opened again
      // is told, once.
      Node* parent = child.parent;
      e.retired = std::move(e.pending);
      if (child.silent || (!child.parentLost && child.openStatus.kind == FolderStatus::kGone)) {
        path_.resize(parent->pathLength);
        e.retired.reset();
        continue;
      }
      if (IsShortage(child.openStatus)) throw Shortage("Cannot read folder \"" + path_ + "\"", child.openStatus);
      error_ = child.openStatus;
      errorAtStart_ = child.parentLost && !parent->parent;
      if (child.parentLost) path_.resize(parent->pathLength);
      return kFolderError;
    }
    if (stack_.empty()) return kEnd;
    Node& top = *stack_.back();
    Read& read = *top.read;
    depth = stack_.size();
    if (!read.items.empty()) {
      Item item = std::move(read.items.front());
      read.items.pop_front();
      if (item.child) {
        e.pending = std::move(item.child);
        pendingChild_ = e.pending.get();
        entry_ = pendingChild_->Origin();
        hasLocalWrite_ = false;
        return kEntry;
      }
      FileItem& file = *item.file;
      entry_ = std::move(file.entry);
      if (file.failed.kind == FolderStatus::kEntryFailed) {
        error_ = file.failed;
        return kEntryError;
      }
      hasLocalWrite_ = file.hasLocalWrite;
      localWrite_ = file.localWrite;
      return kEntry;
    }
    if (read.endStatus.kind != FolderStatus::kEnd) {
      if (IsShortage(read.endStatus))
        throw Shortage("Out of memory reading folder \"" + path_ + "\"", read.endStatus);
      error_ = read.endStatus;
      errorAtStart_ = stack_.size() == 1;
      read.endStatus = FolderStatus{FolderStatus::kEnd, 0};
      return kFolderError;
    }
    Pop();
  }
}
