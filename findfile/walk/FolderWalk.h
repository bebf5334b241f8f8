// The walk engine under TFindFile: hands out every entry of a folder tree,
// depth first, in the file system's order, on the calling thread. It stands
// on rooms of its own, each with its contract: the read of one folder
// (ReadJob.h), a read folder's entries (Listing.h), the open folders and
// their budget (OpenFolders.h) and the read queue with its readers
// (ReadQueue.h); this one keeps the order, the decisions and the hand-out.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/Folder.h"
#include "platform/Time.h"

// Hands out the entries of the tree below one folder in the order of a
// sequential depth-first walk: a subfolder's entries come right after the
// subfolder's own entry, before the rest of its parent's. Whether a
// subfolder is entered is decided when its entry is handed out, by the
// caller's rule (`Options::enter`) as it is then, and PassOver.
//
// Every subfolder is opened relative to its open parent, by the entry it came
// from, so the walk never leaves the tree, whatever is renamed or linked
// meanwhile. The starting folder stays open for the whole walk. Past the
// budget of open folders, folders whose subfolders are still to come are
// closed and opened again later, name by name from an open ancestor, and
// only if each is still the folder it was; one that is not is reported.
//
// Without readers, each folder is read on the calling thread when the walk
// enters it. With readers, helper threads read folders ahead of need, those
// the rule would enter at the time, in the order the walk will need them,
// within bounds of folders and bytes; a folder entered that was not read
// ahead is read when it is needed. The calling thread then makes no folder
// call itself (it waits for the folder it needs, pumping), except as the
// last resort of a shortage. The order and content of what is handed out
// do not depend on the number of readers; a folder's entries are those of
// the moment it was read.
//
// Complete or failing: a folder of the tree that cannot be read is handed
// out as kFolderError, an entry that cannot be read as kEntryError, and the
// walk goes on. A shortage of the program's own (memory, handles, threads)
// is coped with first (fewer folders kept open, fewer readers, the calling
// thread), and where it cannot be, the step is kShortage: the walk cannot
// be complete.
class FolderWalk {
 public:
  struct Options {
    // The most folders held open at once; 0: what the system allows, less a
    // reserve for the rest of the process.
    size_t openBudget = 0;
    // Helper threads that read ahead, at most; 0 reads every folder on the
    // calling thread, one after the other, when the walk enters it.
    size_t readers = 0;
    // Whether a folder entry is entered. Called on the calling thread alone:
    // when the entry is handed out, and before, to choose what to read
    // ahead. Not set: no folder is entered.
    std::function<bool(const platform::FolderEntry&)> enter;
    // Called on the calling thread before each entry that it reads itself,
    // and while it waits for a reader, so that messages keep flowing; may
    // throw to end the walk (a stop request).
    std::function<void()> pump;
  };

  enum Step {
    kEntry,        // Entry() in Folder()
    kEntryError,   // Entry().name in Folder() cannot be read: Error(); the folder goes on
    kFolderError,  // Folder() could not be opened or read on: Error(), ErrorAtStart()
    kShortage,     // the program lacks what reading Folder() needs (Error()): the walk is over, incomplete
    kEnd,          // the walk is over
  };

  // `start` names the folder where the walk starts, ending with one separator.
  FolderWalk(std::string start, Options options);
  // Stops the readers and returns promptly: readers still blocked in the
  // system after a short grace are left to end on their own (they share
  // what they read with nobody), so a hung folder never holds up the caller.
  ~FolderWalk();
  FolderWalk(const FolderWalk&) = delete;
  FolderWalk& operator=(const FolderWalk&) = delete;

  // The next step, on the calling thread only. Throws std::bad_alloc and
  // whatever `Options::pump` throws; the walk must then not be used again
  // but destroyed. After kEnd or kShortage, every call gives kEnd.
  Step Next();
  // The folder of the last kEntry is not entered (its own entries are not
  // handed out, nor its errors), whether or not `enter` chose it.
  void PassOver();

  // The entry handed out by the last kEntry or kEntryError.
  const platform::FolderEntry& Entry() const { return entry_; }
  // The local calendar fields of a file entry's last-write time, converted
  // as the entry is handed out; nullptr for a folder and where there are
  // none.
  const platform::CalendarTime* LocalWriteTime() const { return hasLocalWrite_ ? &localWrite_ : nullptr; }
  // The folder of the last entry or error, ending with one separator; while
  // the caller reads or waits for a folder, that folder. One text that grows
  // and shrinks with the walk, so memory does not grow with depth squared.
  const std::string& Folder() const { return path_; }
  const platform::FolderStatus& Error() const { return error_; }
  bool ErrorAtStart() const { return errorAtStart_; }

 private:
  struct State;
  friend struct State;

  std::unique_ptr<State> state_;
  platform::FolderEntry entry_;
  platform::CalendarTime localWrite_;
  bool hasLocalWrite_ = false;
  std::string path_;
  platform::FolderStatus error_;
  bool errorAtStart_ = false;
};
