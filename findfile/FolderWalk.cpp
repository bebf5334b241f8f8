#include "findfile/FolderWalk.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <system_error>
#include <utility>

namespace {

// Handles the process keeps for everything but the walk (standard streams,
// the list being saved, a started document viewer).
constexpr size_t kReservedHandles = 16;

// Read-ahead stops while this much lies read and not yet handed out, so
// memory stays bounded whatever the tree.
constexpr size_t kMaxAheadFolders = 1024;
constexpr size_t kMaxAheadBytes = size_t(8) << 20;

// A folder whose read took longer than this per entry came from storage
// that makes the reader wait (a network share): then every reader works,
// as waits overlap. Otherwise no more readers work than there are
// processors, which they would only take from the calling thread.
constexpr double kSlowMicrosecondsPerEntry = 20;

size_t BudgetFor(size_t requested) {
  size_t budget = requested;
  if (budget == 0) {
    const size_t limit = platform::OpenFolderLimit();
    budget = limit == 0                     ? SIZE_MAX
             : limit > 2 * kReservedHandles ? limit - kReservedHandles
                                            : std::max<size_t>(limit / 2, 2);
  }
  return std::max<size_t>(budget, 2);
}

size_t BytesOf(const platform::FolderEntry& e) {
  return sizeof(e) + 64 + e.name.size() + e.systemName.size();
}

}  // namespace

// One entry of a read folder; `child` is the folder it leads to when it is
// entered.
struct FolderWalk::Item {
  platform::FolderEntry entry;
  Node* child = nullptr;
  platform::CalendarTime localWrite;  // of a file, when hasLocalWrite
  bool hasLocalWrite = false;
};

// One folder of the walk. Its parent owns it until the walk is done with it.
struct FolderWalk::Node {
  enum State { kQueued, kReading, kRead };

  Node* parent = nullptr;
  size_t depth = 0;
  size_t index = 0;              // among the parent's children
  size_t pathLength = 0;         // of the walk's path while this folder is handed out
  platform::FolderEntry origin;  // its entry in the parent
  State state = kQueued;

  // The read: set by the thread that reads the folder, then only read.
  platform::Folder folder;
  platform::FolderIdentity identity;
  platform::FolderStatus openStatus;  // kOk when it was opened
  bool parentLost = false;            // openStatus is the parent's: it could not be opened again
  platform::FolderStatus endStatus{platform::FolderStatus::kEnd, 0};  // what ended the read
  std::deque<Item> items;
  std::vector<std::unique_ptr<Node>> children;  // the folders to enter, in order
  size_t bytes = 0;
  bool aheadCounted = false;  // read by a reader and not yet taken
  std::exception_ptr failure;

  // The handle, kept for subfolders still to be opened; under the mutex.
  size_t unopenedChildren = 0;
  size_t pins = 0;        // threads opening a subfolder through the handle now
  bool released = false;  // closed to keep within the budget
  bool lost = false;      // could not be opened again: lostStatus
  platform::FolderStatus lostStatus;
};

// Earlier in the depth-first order: the order of the children of the first
// ancestors where the two folders part.
bool FolderWalk::EarlierInWalk::operator()(const Node* a, const Node* b) const {
  if (a == b) return false;
  while (a->depth > b->depth) a = a->parent;
  while (b->depth > a->depth) b = b->parent;
  if (a == b) return false;  // not for queued folders, where neither lies inside the other
  while (a->parent != b->parent) {
    a = a->parent;
    b = b->parent;
  }
  return a->index < b->index;
}

FolderWalk::FolderWalk(std::string start, Options options)
    : options_(std::move(options)), root_(new Node) {
  path_ = std::move(start);
  root_->pathLength = path_.size();
  start_ = path_;
  budget_ = BudgetFor(options_.openBudget);
  const unsigned cores = std::thread::hardware_concurrency();
  activeLimit_ = cores_ = std::max<size_t>(cores == 0 ? 2 : cores, 1);
  // The rest start only once reads are seen to wait on the storage: each
  // thread costs memory, and where reads are quick they would not work.
  // Where the system reads one folder at a time, one reader overlaps it
  // with the caller's work, and more would only wait on each other.
  const size_t concurrent = platform::ConcurrentFolderReads();
  if (concurrent != 0) options_.readers = std::min(options_.readers, concurrent);
  threads_.reserve(options_.readers);
  StartReaders(std::min(options_.readers, cores_));
}

// A machine that cannot start a thread walks with the readers it has, or
// none.
void FolderWalk::StartReaders(size_t count) {
  while (threads_.size() < count) {
    try {
      threads_.emplace_back(&FolderWalk::ReaderLoop, this);
    } catch (const std::system_error&) {
      options_.readers = threads_.size();
      return;
    }
  }
}

FolderWalk::~FolderWalk() {
  {
    Lock lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
  // Torn down without recursion, however deep the tree.
  std::vector<std::unique_ptr<Node>> rest;
  rest.push_back(std::move(root_));
  rest.push_back(std::move(retired_));
  while (!rest.empty()) {
    std::unique_ptr<Node> node = std::move(rest.back());
    rest.pop_back();
    if (!node) continue;
    for (auto& child : node->children) rest.push_back(std::move(child));
  }
}

// ---------------------------------------------------------------------------
// Handles, under the mutex

// Closes the shallowest folder kept open only for subfolders to come, other
// than `keep`; false when there is none.
bool FolderWalk::ReleaseOne(const Node* keep) {
  auto best = openNodes_.end();
  for (auto it = openNodes_.begin(); it != openNodes_.end(); ++it)
    if (*it != keep && (*it)->pins == 0 && (best == openNodes_.end() || (*it)->depth < (*best)->depth)) best = it;
  if (best == openNodes_.end()) return false;
  Node& node = **best;
  openNodes_.erase(best);
  node.folder.Close();
  node.released = true;
  --openCount_;
  return true;
}

void FolderWalk::CloseIfDone(Node& node) {
  if (node.unopenedChildren != 0 || node.pins != 0 || !node.folder.IsOpen()) return;
  openNodes_.erase(std::remove(openNodes_.begin(), openNodes_.end(), &node), openNodes_.end());
  node.folder.Close();
  --openCount_;
  if (!queue_.empty() && openCount_ + 4 >= budget_) work_.notify_one();
}

// Opens a released folder again, name by name from its nearest open ancestor
// (the starting folder by its path), checking that each is the folder it was.
// Rare: only past the budget.
platform::FolderStatus FolderWalk::EnsureOpen(Node& node, Lock&) {
  if (node.folder.IsOpen()) return platform::FolderStatus{};
  if (node.lost) return node.lostStatus;
  std::vector<Node*> chain;
  Node* anchor = &node;
  for (; anchor && !anchor->folder.IsOpen(); anchor = anchor->parent) chain.push_back(anchor);
  std::reverse(chain.begin(), chain.end());
  while (openCount_ + 2 > budget_ && ReleaseOne(anchor)) {
  }
  Node* previous = anchor;
  platform::FolderStatus status;
  for (Node* step : chain) {
    status = previous ? step->folder.OpenChild(previous->folder, step->origin) : step->folder.Open(start_);
    if (previous != anchor) previous->folder.Close();
    if (status.Ok() && step->folder.Identity() != step->identity) {
      step->folder.Close();
      status = platform::FolderStatus{platform::FolderStatus::kGone, 0};
    }
    if (!status.Ok()) {
      node.lost = true;
      node.lostStatus = status;
      return status;
    }
    previous = step;
  }
  ++openCount_;
  node.released = false;
  openNodes_.push_back(&node);
  return status;
}

// ---------------------------------------------------------------------------
// Reading a folder

// Opens and reads `node` whole; called and returning with the lock held,
// which it leaves while it waits on the system. The node is kReading.
void FolderWalk::ReadFolder(Node& node, Lock& lock, bool onCaller) {
  Node* parent = node.parent;
  platform::FolderStatus status;
  for (;;) {
    if (parent) {
      const bool toldBefore = parent->lost;
      status = EnsureOpen(*parent, lock);
      if (!status.Ok()) {
        // The parent was moved or replaced since it was read: its subfolders
        // are no longer where the walk found them. Its failure is told once.
        node.openStatus = toldBefore ? platform::FolderStatus{platform::FolderStatus::kGone, 0} : status;
        node.parentLost = true;
        --parent->unopenedChildren;
        Finished(node);
        return;
      }
      while (openCount_ >= budget_ && ReleaseOne(parent)) {
      }
      ++parent->pins;
    }
    ++openCount_;
    lock.unlock();
    status = parent ? node.folder.OpenChild(parent->folder, node.origin) : node.folder.Open(start_);
    lock.lock();
    if (parent) --parent->pins;
    if (status.kind == platform::FolderStatus::kNoHandles) {
      // The system allows fewer than it said.
      --openCount_;
      budget_ = std::max<size_t>(openCount_ + 1, 2);
      if (ReleaseOne(parent)) continue;
      ++openCount_;
    }
    break;
  }
  if (parent && --parent->unopenedChildren == 0) CloseIfDone(*parent);
  if (!status.Ok()) {
    --openCount_;
    node.openStatus = status;
    Finished(node);
    return;
  }

  lock.unlock();
  node.identity = node.folder.Identity();
  platform::FolderEntry entry;
  size_t bytes = 0;
  while (!stop_.load(std::memory_order_relaxed)) {
    if (onCaller && options_.pump) options_.pump();
    const platform::FolderStatus next = node.folder.Next(entry);
    if (!next.Ok()) {
      node.endStatus = next;
      break;
    }
    Item item;
    if (!entry.IsDirectory())
      item.hasLocalWrite = platform::FileTimeToLocalCalendar(entry.lastWriteTime, item.localWrite);
    else if (options_.enter && options_.enter(entry)) {
      auto child = std::make_unique<Node>();
      child->parent = &node;
      child->depth = node.depth + 1;
      child->index = node.children.size();
      child->origin = entry;
      item.child = child.get();
      node.children.push_back(std::move(child));
    }
    bytes += BytesOf(entry);
    item.entry = std::move(entry);
    node.items.push_back(std::move(item));
  }
  lock.lock();

  node.bytes = bytes;
  node.unopenedChildren = node.children.size();
  if (node.unopenedChildren == 0) {
    node.folder.Close();
    --openCount_;
  } else {
    openNodes_.push_back(&node);
  }
  if (!onCaller) {
    node.aheadCounted = true;
    ++aheadFolders_;
    aheadBytes_ += bytes;
  }
  if (!threads_.empty() && !stop_) {
    for (auto& child : node.children) queue_.insert(child.get());
    if (node.children.size() > 1)
      work_.notify_all();
    else if (!node.children.empty())
      work_.notify_one();
  }
  Finished(node);
}

void FolderWalk::Finished(Node& node) {
  node.state = Node::kRead;
  if (&node == awaited_) done_.notify_one();
}

bool FolderWalk::ReaderMayStart() const {
  // Two handles are left to the calling thread, which opens a folder and may
  // have to open its parent again.
  return !queue_.empty() && active_ < activeLimit_ && aheadFolders_ < kMaxAheadFolders &&
         aheadBytes_ < kMaxAheadBytes && openCount_ + 3 <= budget_;
}

void FolderWalk::ReaderLoop() {
  Lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stop_ || ReaderMayStart(); });
    if (stop_) return;
    Node& node = **queue_.begin();
    queue_.erase(queue_.begin());
    node.state = Node::kReading;
    ++active_;
    const auto began = std::chrono::steady_clock::now();
    try {
      ReadFolder(node, lock, false);
    } catch (...) {
      // Handed to the calling thread when it needs this folder.
      if (!lock.owns_lock()) lock.lock();
      node.failure = std::current_exception();
      Finished(node);
    }
    --active_;
    const double micros =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began).count();
    slowness_ = 0.8 * slowness_ + 0.2 * micros / double(node.items.size() + 1);
    const size_t limit = slowness_ > kSlowMicrosecondsPerEntry ? options_.readers : cores_;
    if (limit > activeLimit_ && !stop_) {
      StartReaders(limit);
      work_.notify_all();
    }
    activeLimit_ = limit;
  }
}

// Makes `node` read, by a reader or by the calling thread itself, and takes
// it out of the read-ahead.
void FolderWalk::Acquire(Node& node) {
  Lock lock(mutex_);
  if (node.state == Node::kQueued) {
    if (node.parent && !threads_.empty()) queue_.erase(&node);
    node.state = Node::kReading;
    ReadFolder(node, lock, true);
  } else {
    // A reader is at it: messages keep flowing meanwhile, and a stop
    // request raised from them ends the wait.
    awaited_ = &node;
    while (node.state != Node::kRead) {
      done_.wait_for(lock, std::chrono::milliseconds(20));
      if (node.state == Node::kRead || !options_.pump) continue;
      lock.unlock();
      try {
        options_.pump();
      } catch (...) {
        lock.lock();
        awaited_ = nullptr;
        throw;
      }
      lock.lock();
    }
    awaited_ = nullptr;
  }
  if (node.aheadCounted) {
    node.aheadCounted = false;
    --aheadFolders_;
    aheadBytes_ -= node.bytes;
    if (!queue_.empty()) work_.notify_one();
  }
  if (node.failure) std::rethrow_exception(node.failure);
}

// ---------------------------------------------------------------------------
// Handing out

// Leaves the innermost folder, which is done.
void FolderWalk::Pop() {
  Node& node = *stack_.back();
  stack_.pop_back();
  {
    Lock lock(mutex_);
    if (node.folder.IsOpen()) {
      node.unopenedChildren = 0;
      node.pins = 0;
      CloseIfDone(node);
    }
  }
  if (stack_.empty()) return;
  path_.resize(stack_.back()->pathLength);
  if (node.parent) node.parent->children[node.index].reset();
}

FolderWalk::Step FolderWalk::Next() {
  if (retired_) {
    path_.resize(stack_.back()->pathLength);
    retired_.reset();
  }
  if (!started_) {
    started_ = true;
    Acquire(*root_);
    if (!root_->openStatus.Ok()) {
      // The starting folder is told even when it does not exist.
      error_ = root_->openStatus;
      errorAtStart_ = true;
      return kFolderError;
    }
    stack_.push_back(root_.get());
  }
  for (;;) {
    if (pendingChild_) {
      Node& child = *pendingChild_;
      pendingChild_ = nullptr;
      path_ += child.origin.name;
      path_ += platform::kPathSeparator;
      Acquire(child);
      if (child.openStatus.Ok()) {
        child.pathLength = path_.size();
        stack_.push_back(&child);
        continue;
      }
      // A subfolder that vanished or became a link since its entry was read
      // is passed over in silence; a parent lost that way is told once.
      Node* parent = child.parent;
      retired_ = std::move(parent->children[child.index]);
      if (retired_->openStatus.kind == platform::FolderStatus::kGone) {
        path_.resize(parent->pathLength);
        retired_.reset();
        continue;
      }
      error_ = retired_->openStatus;
      errorAtStart_ = retired_->parentLost && parent == root_.get();
      if (retired_->parentLost) path_.resize(parent->pathLength);
      return kFolderError;
    }
    if (stack_.empty()) return kEnd;
    Node& top = *stack_.back();
    if (!top.items.empty()) {
      Item& item = top.items.front();
      entry_ = std::move(item.entry);
      pendingChild_ = item.child;
      hasLocalWrite_ = item.hasLocalWrite;
      localWrite_ = item.localWrite;
      top.items.pop_front();
      return kEntry;
    }
    if (top.endStatus.kind != platform::FolderStatus::kEnd) {
      error_ = top.endStatus;
      errorAtStart_ = stack_.size() == 1;
      top.endStatus = platform::FolderStatus{platform::FolderStatus::kEnd, 0};
      return kFolderError;
    }
    Pop();
  }
}
