#include "findfile/FolderWalk.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>

#include "findfile/OpenFolders.h"
#include "findfile/ReadAhead.h"
#include "platform/Heap.h"
#include "platform/Threads.h"

namespace {

using platform::FolderStatus;

bool IsShortage(const FolderStatus& s) {
  return s.kind == FolderStatus::kNoHandles || s.kind == FolderStatus::kNoMemory;
}

// Folders left after which the memory of their records, which lies free in
// the heaps of the readers that made them, goes back to the system: a
// reader's heap serves only that reader, so without this the records of a
// folder of very many subfolders would stay beside the list that grows
// meanwhile on the calling thread.
constexpr size_t kFoldersPerMemoryReturn = 16384;

size_t BytesOf(const platform::FolderEntry& e) {
  return sizeof(e) + 64 + e.name.size() + e.systemName.size();
}

}  // namespace

// An entry of a read folder that is not entered: a file, a folder passed
// over, or an entry that cannot be read.
struct FolderWalk::FileItem {
  platform::EntryFacts facts;
  const char* text = nullptr;  // the name, then the system's own spelling
  uint32_t nameLength = 0, systemLength = 0;
  FolderStatus failed;  // kEntryFailed: the entry cannot be read
};

// A read folder's entries that are not entered, in order, in blocks that
// double in size, and their texts in blocks of their own: no entry is ever
// moved, and the thread that reads the folder allocates, and the one that
// hands its entries out frees, a block at a time, never an entry at a time
// (memory freed by another thread than the one that took it costs a lock
// both share).
class FileItems {
 public:
  FolderWalk::FileItem& Add() {
    if (blocks_.empty() || used_ == SizeOf(blocks_.size() - 1)) {
      blocks_.emplace_back(new FolderWalk::FileItem[SizeOf(blocks_.size())]);
      used_ = 0;
    }
    return blocks_.back()[used_++];
  }
  // Takes `entry` into `item`, its texts copied into the text blocks.
  void Keep(platform::FolderEntry& entry, FolderWalk::FileItem& item) {
    const size_t length = entry.name.size() + entry.systemName.size();
    if (textLeft_ < length) {
      const size_t size = std::max(length, textBlock_);
      texts_.push_back(TextBlock{std::unique_ptr<char[]>(new char[size]), added_});
      textAt_ = texts_.back().text.get();
      textLeft_ = size;
      textBlock_ = std::min(textBlock_ * 2, kMaxTextBlock);
    }
    std::copy(entry.name.begin(), entry.name.end(), textAt_);
    std::copy(entry.systemName.begin(), entry.systemName.end(), textAt_ + entry.name.size());
    item.text = textAt_;
    item.nameLength = uint32_t(entry.name.size());
    item.systemLength = uint32_t(entry.systemName.size());
    textAt_ += length;
    textLeft_ -= length;
    item.facts = entry;
    ++added_;
  }
  // Gives `item`'s entry, texts included, to `entry`.
  static void Give(const FolderWalk::FileItem& item, platform::FolderEntry& entry) {
    static_cast<platform::EntryFacts&>(entry) = item.facts;
    entry.name.assign(item.text, item.nameLength);
    entry.systemName.assign(item.text + item.nameLength, item.systemLength);
  }
  // The next not yet taken; there must be one.
  FolderWalk::FileItem& Take() {
    if (takenInBlock_ == SizeOf(takeBlock_)) {
      blocks_[takeBlock_++].reset();
      takenInBlock_ = 0;
    }
    assert(takeBlock_ < blocks_.size());
    // A text block whose entries have all been handed out goes too: the
    // texts lie in the order of the entries.
    while (textsFreed_ + 1 < texts_.size() && texts_[textsFreed_ + 1].firstEntry <= taken_)
      texts_[textsFreed_++].text.reset();
    ++taken_;
    return blocks_[takeBlock_][takenInBlock_++];
  }
  void Clear() {
    blocks_.clear();
    used_ = takeBlock_ = takenInBlock_ = 0;
    texts_.clear();
    textAt_ = nullptr;
    textLeft_ = 0;
    added_ = taken_ = textsFreed_ = 0;
  }

 private:
  static size_t SizeOf(size_t block) { return size_t(2) << std::min<size_t>(block, 9); }
  static constexpr size_t kMaxTextBlock = size_t(64) << 10;

  std::vector<std::unique_ptr<FolderWalk::FileItem[]>> blocks_;
  size_t used_ = 0;  // in the last block
  size_t takeBlock_ = 0, takenInBlock_ = 0;
  struct TextBlock {
    std::unique_ptr<char[]> text;
    size_t firstEntry;  // the first entry whose text lies in it
  };
  std::vector<TextBlock> texts_;
  char* textAt_ = nullptr;
  size_t textLeft_ = 0;
  size_t textBlock_ = 256;
  size_t added_ = 0, taken_ = 0;  // entries kept, and handed out
  size_t textsFreed_ = 0;         // text blocks before this one are freed
};

// One entry of a read folder: a folder to enter (its entry is the child's
// origin), or none for anything else, which is the next of the folder's
// files. Small, as a folder may hold many.
struct FolderWalk::Item {
  std::unique_ptr<Node> child;
};

// What reading a folder gave, and its handle while subfolders are still to
// be opened through it; made when the folder is read. Its handle, pins and
// identity are the open-folder room's (Slot).
struct FolderWalk::Read final : walk::OpenFolders::Slot {
  const Node* node = nullptr;
  platform::FolderEntry Origin() const override;

  // Set by the thread that reads the folder, then only read.
  FolderStatus openStatus;  // kOk when it was opened
  bool parentLost = false;  // openStatus is the parent's: it could not be opened again
  bool silent = false;      // that failure was told with an earlier subfolder
  std::exception_ptr failure;  // a reader's, handed to the calling thread
  FolderStatus endStatus{FolderStatus::kEnd, 0};  // what ended the read
  std::deque<Item> items;  // taken from the front as they are handed out
  FileItems files;  // its entries that are not entered
  std::vector<Node*> children;  // the subfolders among the items, in order
  size_t bytes = 0;

  // Under the lock: the first of `children` not yet queued for read-ahead.
  size_t nextToQueue = 0;
  // What the opening and reading cost outside the walk's own lock: the time,
  // and whether the thread had to wait on the system (-1: unknown).
  double systemMicros = 0;
  long long systemWaits = -1;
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

// One folder of the walk: a small record until it is read (a folder may
// hold a great many), everything else in its Read. Its parent's item owns it
// until it is entered, then the walk.
struct FolderWalk::Node : walk::ReadAhead::Task {
  uint32_t attributes = 0;
  Node* parent = nullptr;
  std::unique_ptr<Read> read;
  // Its entry in the parent, as much as opening it takes: the name, then the
  // system's own spelling, in the same block of memory as the record (Make).
  // A folder entry's size and times are never handed on.
  uint32_t nameLength = 0, systemLength = 0;
  uint32_t depth = 0;
  uint32_t index = 0;       // among the parent's entries
  uint32_t pathLength = 0;  // of the walk's path while this folder is handed out
  bool mountedVolume = false;

  // The record of the subfolder `entry`, with its text.
  static Node* Make(const platform::FolderEntry& entry) {
    const size_t length = entry.name.size() + entry.systemName.size();
    Node* node = ::new (::operator new(sizeof(Node) + length)) Node;
    node->nameLength = uint32_t(entry.name.size());
    node->systemLength = uint32_t(entry.systemName.size());
    std::copy(entry.name.begin(), entry.name.end(), node->Text());
    std::copy(entry.systemName.begin(), entry.systemName.end(), node->Text() + node->nameLength);
    node->attributes = entry.attributes;
    node->mountedVolume = entry.mountedVolume;
    return node;
  }
  static void* operator new(size_t size) { return ::operator new(size); }
  static void operator delete(void* p) { ::operator delete(p); }

  std::string_view Name() const { return {Text(), nameLength}; }
  platform::FolderEntry Origin() const {
    platform::FolderEntry entry;
    entry.name.assign(Text(), nameLength);
    entry.systemName.assign(Text() + nameLength, systemLength);
    entry.attributes = attributes;
    entry.mountedVolume = mountedVolume;
    return entry;
  }
  bool IsOpen() const { return read && read->IsOpen(); }
  // Once read (or failed): how.
  const Read& Result() const {
    assert(read);
    return *read;
  }

 private:
  char* Text() { return reinterpret_cast<char*>(this + 1); }
  const char* Text() const { return reinterpret_cast<const char*>(this + 1); }
};

platform::FolderEntry FolderWalk::Read::Origin() const { return node->Origin(); }

namespace {

// Earlier in the depth-first order: the order of the children of the first
// ancestors where the two folders part. Queued folders never lie one inside
// the other.
bool EarlierInWalk(const walk::ReadAhead::Task* ta, const walk::ReadAhead::Task* tb) {
  auto a = static_cast<const FolderWalk::Node*>(ta);
  auto b = static_cast<const FolderWalk::Node*>(tb);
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

}  // namespace

// The walk's folders and how one is read, over the two rooms: the open
// folders (handles) and the read-ahead (threads, queue, stop, and the one
// lock that guards all of it). Owned jointly by the walk and its readers,
// so that a reader blocked in the system past the walk's end frees it when
// it returns.
struct FolderWalk::Engine final : walk::ReadAhead {
  Engine(Options o, std::string s)
      : walk::ReadAhead(o.readers, platform::ProcessorsAvailable(), EarlierInWalk),
        options(std::move(o)),
        start(std::move(s)),
        open(walk::HandleBudget(options.openBudget)) {}
  ~Engine() override;

  Options options;
  std::string start;  // the starting folder, by which it is opened, once
  // The folders entered, outermost first (the starting folder first), the
  // one about to be entered, and one that could not be, while its error is
  // told. Every other folder is owned by its parent's item.
  std::vector<std::unique_ptr<Node>> entered;
  std::unique_ptr<Node> pending, retired;
  walk::OpenFolders open;  // under the lock

  Cost ReadTask(Task& task, Lock& lock) override;
  bool HandlesToSpare() const override { return open.Fits(walk::kHandlesForAwaited); }
  Task* NextInQueue(Task& leaving) override;
  Node* NextToQueue(Read& read);
  void ReadFolder(Node& node, Lock& lock, bool onCaller);
  bool WaitForHandles(Node& node, Lock& lock, bool onCaller);
  void CloseIfDone(Node& node);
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
    path += (*it)->Name();
    path += platform::kPathSeparator;
  }
  return path;
}

// A reader's read of `task`: whatever it throws goes to the calling thread
// with the folder, save a shortage of memory before the folder was opened,
// which hands the folder back.
walk::ReadAhead::Cost FolderWalk::Engine::ReadTask(Task& task, Lock& lock) {
  Node& node = static_cast<Node&>(task);
  try {
    ReadFolder(node, lock, false);
  } catch (const std::bad_alloc&) {
    if (!lock.owns_lock()) lock.lock();
    if (node.state == Node::kReading && !node.IsOpen()) {
      // Short of memory before it was opened: the calling thread reads it.
      WaitForHandles(node, lock, false);
    } else {
      node.read->failure = std::current_exception();
      Finished(node);
    }
  } catch (...) {
    // Handed to the calling thread when it needs this folder.
    if (!lock.owns_lock()) lock.lock();
    if (node.read) {
      node.read->failure = std::current_exception();
      Finished(node);
    } else {
      WaitForHandles(node, lock, false);
    }
  }
  Cost cost;
  if (node.read) {
    cost.entries = node.read->items.size();
    cost.systemWaits = node.read->systemWaits;
    cost.systemMicros = node.read->systemMicros;
  }
  return cost;
}

// A folder's subfolders are queued one after the other: the next that no
// one has started. Those before it have been handed out, or are being.
FolderWalk::Node* FolderWalk::Engine::NextToQueue(Read& read) {
  while (read.nextToQueue < read.children.size()) {
    Node* child = read.children[read.nextToQueue++];
    if (child->state == Node::kQueued && !child->byCaller && !child->inQueue) return child;
  }
  return nullptr;
}

walk::ReadAhead::Task* FolderWalk::Engine::NextInQueue(Task& leaving) {
  Node& node = static_cast<Node&>(leaving);
  return node.parent ? NextToQueue(*node.parent->read) : nullptr;
}

void FolderWalk::Engine::CloseIfDone(Node& node) {
  if (open.CloseIfDone(*node.read)) Wake(1);
}

// No handle to open `node` with and none to free: a reader hands the folder
// to the calling thread; the calling thread waits while readers hold
// handles (true: try again). False: nobody holds one that could be freed.
bool FolderWalk::Engine::WaitForHandles(Node& node, Lock& lock, bool onCaller) {
  if (!onCaller) {
    HandBack(node);
    return true;
  }
  return WaitForReaders(lock, options.pump);
}

// ---------------------------------------------------------------------------
// Reading a folder

// Opens and reads `node` whole; called and returning with the lock held,
// which it leaves while it waits on the system. The node is kReading; a
// reader may hand it back (kQueued, byCaller) for the calling thread.
void FolderWalk::Engine::ReadFolder(Node& node, Lock& lock, bool onCaller) {
  Node* parent = node.parent;
  if (!node.read) {
    node.read.reset(new Read);
    node.read->node = &node;
    node.read->parent = parent ? parent->read.get() : nullptr;
    node.read->depth = node.depth;
  }
  Read& read = *node.read;
  FolderStatus status;
  for (;;) {
    if (parent) {
      Read& up = *parent->read;
      const bool toldBefore = up.lost;
      status = open.Reopen(up);
      if (!status.Ok() && !IsShortage(status)) {
        // The parent was moved or replaced since it was read: its subfolders
        // are no longer where the walk found them. Told once.
        read.openStatus = status;
        read.parentLost = true;
        read.silent = toldBefore;
        --up.unopenedChildren;
        Finished(node);
        return;
      }
      if (status.Ok()) {
        if (!open.MakeRoom(&up) && Active() > (onCaller ? 0 : 1)) {
          // Within the budget: the handles other readers hold come back.
          WaitForHandles(node, lock, onCaller);
          if (!onCaller) return;
          continue;
        }
        open.BeginOpen(&up);
        lock.unlock();
        const SystemClock opening;
        status = read.folder.OpenChild(up.folder, node.Origin());
        opening.AddTo(read);
        lock.lock();
        open.EndOpen(&up, status.Ok());
      }
    } else {
      open.BeginOpen(nullptr);
      lock.unlock();
      const SystemClock opening;
      status = read.folder.Open(start);
      opening.AddTo(read);
      lock.lock();
      open.EndOpen(nullptr, status.Ok());
    }
    if (!IsShortage(status)) break;
    // The program's own shortage, not the tree's: fewer folders kept open,
    // fewer readers, the calling thread; where none helps, the run fails.
    if (status.kind == FolderStatus::kNoHandles) open.ShrinkToOpen();
    if (open.ReleaseOne(parent ? parent->read.get() : nullptr)) continue;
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
    read.openStatus = status;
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
    while (!Stopping()) {
      if (onCaller && options.pump) options.pump();
      const FolderStatus next = read.folder.Next(entry);
      if (!next.Ok() && next.kind != FolderStatus::kEntryFailed) {
        end = next;
        break;
      }
      Item item;
      bytes += sizeof(Item) + BytesOf(entry);
      if (next.Ok() && entry.IsDirectory() && options.enter && options.enter(entry)) {
        item.child.reset(Node::Make(entry));
        Node& child = *item.child;
        child.parent = &node;
        child.depth = node.depth + 1;
        child.index = uint32_t(items.size());
        read.children.push_back(&child);
        ++children;
      } else {
        FileItem& file = read.files.Add();
        if (!next.Ok()) file.failed = next;
        read.files.Keep(entry, file);
      }
      items.push_back(std::move(item));
    }
  } catch (...) {
    read.children.clear();
    read.files.Clear();
    items.clear();
    lock.lock();
    open.Close(read);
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
  if (children == 0 && node.parent)
    open.Close(read);
  else
    open.Keep(read);
  if (!onCaller) CountAhead(node, bytes);
  if (HasReaders() && !Stopping() && children != 0) {
    try {
      if (Node* first = NextToQueue(read)) Enqueue(*first);
    } catch (const std::bad_alloc&) {
      // Read when the walk needs them, each as the folder awaited.
    }
    Wake(children);
  }
  Finished(node);
}

// Makes `node` read and takes it out of the read-ahead. With readers a
// reader reads it while the calling thread pumps, so that a hung folder
// never keeps it from a stop request; without, or where readers could not,
// the calling thread reads it itself.
void FolderWalk::Engine::Acquire(Node& node) {
  Lock lock(mutex);
  while (!Await(node, lock, options.pump)) ReadFolder(node, lock, true);
  if (node.read) TakeAhead(node, node.read->bytes);
  if (node.Result().failure) std::rethrow_exception(node.Result().failure);
}

// The pending folder, which will not be entered and which no reader has
// started: it is never read.
void FolderWalk::Engine::Drop(Node& node) {
  Node& parent = *node.parent;
  Unqueue(node);
  if (--parent.read->unopenedChildren == 0) CloseIfDone(parent);
  assert(pending.get() == &node);
  pending.reset();
}

// ---------------------------------------------------------------------------
// Handing out

FolderWalk::FolderWalk(std::string start, Options options) {
  path_ = std::move(start);
  engine_ = std::make_shared<Engine>(std::move(options), path_);
  Engine& e = *engine_;
  e.entered.emplace_back(new Node);
  e.entered.back()->pathLength = uint32_t(path_.size());
  e.Start();
}

FolderWalk::~FolderWalk() { engine_->Stop(); }

// Leaves the innermost folder, which is done.
void FolderWalk::Pop() {
  Engine& e = *engine_;
  Node& node = *stack_.back();
  stack_.pop_back();
  {
    Engine::Lock lock(e.mutex);
    if (node.IsOpen()) e.open.Close(*node.read);
  }
  std::unique_ptr<Node> done = std::move(e.entered.back());
  e.entered.pop_back();
  assert(done.get() == &node);
  done.reset();
  if (++foldersLeft_ == kFoldersPerMemoryReturn) {
    foldersLeft_ = 0;
    platform::ReturnFreeMemory();
  }
  if (!stack_.empty()) path_.resize(stack_.back()->pathLength);
}

void FolderWalk::PassOver() {
  if (!pendingChild_) return;
  Node& child = *pendingChild_;
  {
    Engine::Lock lock(engine_->mutex);
    if (child.state == Node::kQueued && !engine_->IsAwaited(child)) {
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
    if (!root.Result().openStatus.Ok()) {
      // The starting folder is told even when it does not exist.
      error_ = root.Result().openStatus;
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
      path_ += child.Name();
      path_ += platform::kPathSeparator;
      e.Acquire(child);
      const Read& result = child.Result();
      if (result.openStatus.Ok()) {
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
      if (result.silent || (!result.parentLost && result.openStatus.kind == FolderStatus::kGone)) {
        path_.resize(parent->pathLength);
        e.retired.reset();
        continue;
      }
      if (IsShortage(result.openStatus)) throw Shortage("Cannot read folder \"" + path_ + "\"", result.openStatus);
      error_ = result.openStatus;
      errorAtStart_ = result.parentLost && !parent->parent;
      if (result.parentLost) path_.resize(parent->pathLength);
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
      FileItem& file = read.files.Take();
      FileItems::Give(file, entry_);
      if (file.failed.kind == FolderStatus::kEntryFailed) {
        error_ = file.failed;
        return kEntryError;
      }
      // Converted here, on the calling thread: the system's conversion holds
      // a lock of its own, which readers converting side by side would
      // spend more time contending for than converting.
      hasLocalWrite_ = !entry_.IsDirectory() && platform::FileTimeToLocalCalendar(entry_.lastWriteTime, localWrite_);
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
