// The walk engine under TFindFile: hands out every entry of a folder tree,
// depth first, in the file system's order, and keeps what that takes (open
// folders, the budget of open handles, read-ahead threads) away from the
// component's rules.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Folder.h"
#include "platform/Time.h"

// Hands out the entries of the tree below one folder in the order of a
// sequential depth-first walk: a subfolder's entries come right after the
// subfolder's own entry, before the rest of its parent's. Which subfolders
// are entered is the caller's rule (`Options::enter`).
//
// Every subfolder is opened relative to its open parent, by the entry it came
// from, so the walk never leaves the tree, whatever is renamed or linked
// meanwhile. Past the budget of open folders, folders whose subfolders are
// still to come are closed and opened again later, name by name from an open
// ancestor, and only if each is still the folder it was.
//
// With readers, helper threads read whole folders ahead of need, in the order
// the walk will need them, within bounds of folders and bytes; a folder the
// caller needs that no reader has started is read by the caller itself. The
// order and content of what is handed out do not depend on the number of
// readers. Everything is handed out on the calling thread; the destructor
// stops and joins every reader and closes every folder, on every way out.
class FolderWalk {
 public:
  struct Options {
    // The most folders held open at once; 0: what the system allows, less a
    // reserve for the rest of the process.
    size_t openBudget = 0;
    // Helper threads that read ahead; 0 reads every folder on the calling
    // thread, one after the other.
    size_t readers = 0;
    // Whether a folder entry is entered. Called on any thread: it must only
    // read. Not set: no folder is entered.
    std::function<bool(const platform::FolderEntry&)> enter;
    // Called on the calling thread before each entry that it reads itself,
    // so a long read keeps the caller's messages flowing; may throw to end
    // the walk.
    std::function<void()> pump;
  };

  enum Step {
    kEntry,        // Entry() in Folder()
    kFolderError,  // Folder() could not be opened or read on: Error(), ErrorAtStart()
    kEnd,          // the walk is over
  };

  // `start` names the folder where the walk starts, ending with one separator.
  FolderWalk(std::string start, Options options);
  ~FolderWalk();
  FolderWalk(const FolderWalk&) = delete;
  FolderWalk& operator=(const FolderWalk&) = delete;

  Step Next();

  // The entry handed out by the last kEntry.
  const platform::FolderEntry& Entry() const { return entry_; }
  // The local calendar fields of a file entry's last-write time, converted
  // as part of the read; nullptr for a folder and where there are none.
  const platform::CalendarTime* LocalWriteTime() const { return hasLocalWrite_ ? &localWrite_ : nullptr; }
  // The folder of the last entry or error, ending with one separator; while
  // the caller reads or waits for a folder, that folder. One text that grows
  // and shrinks with the walk, so memory does not grow with depth squared.
  const std::string& Folder() const { return path_; }
  const platform::FolderStatus& Error() const { return error_; }
  bool ErrorAtStart() const { return errorAtStart_; }

 private:
  struct Node;
  struct Item;
  struct EarlierInWalk {
    bool operator()(const Node* a, const Node* b) const;
  };
  using Lock = std::unique_lock<std::mutex>;

  void ReadFolder(Node& node, Lock& lock, bool onCaller);
  platform::FolderStatus EnsureOpen(Node& node, Lock& lock);
  bool ReleaseOne(const Node* keep);
  void CloseIfDone(Node& node);
  void Acquire(Node& node);
  bool ReaderMayStart() const;
  void Finished(Node& node);
  void ReaderLoop();
  void StartReaders(size_t count);
  void Pop();

  Options options_;
  std::unique_ptr<Node> root_;
  std::vector<Node*> stack_;          // the folders being handed out, outermost first
  Node* pendingChild_ = nullptr;      // entered before the next entry is handed out
  std::unique_ptr<Node> retired_;     // a folder that could not be opened, while its error is read
  bool started_ = false;
  platform::FolderEntry entry_;
  platform::CalendarTime localWrite_;
  bool hasLocalWrite_ = false;
  std::string start_;  // the starting folder, by which it is opened
  std::string path_;   // the folder being handed out
  platform::FolderStatus error_;
  bool errorAtStart_ = false;

  // Shared with the readers, under mutex_.
  std::mutex mutex_;
  std::condition_variable work_;  // for readers: a folder may be started
  std::condition_variable done_;  // for the caller: the folder it awaits is read
  Node* awaited_ = nullptr;
  std::atomic<bool> stop_{false};
  std::set<Node*, EarlierInWalk> queue_;  // folders to enter, not yet started
  std::vector<Node*> openNodes_;          // read folders kept open for subfolders to come
  size_t openCount_ = 0;
  size_t budget_ = 0;
  size_t aheadFolders_ = 0, aheadBytes_ = 0;  // read by readers, not yet taken
  size_t active_ = 0;       // readers reading now
  size_t activeLimit_ = 0;  // readers that may read at once
  size_t cores_ = 0;
  double slowness_ = 0;     // microseconds per entry of recent reads, smoothed
  std::vector<std::thread> threads_;  // added to under the mutex, joined once stopped
};
