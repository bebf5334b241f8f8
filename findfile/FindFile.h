// The unit FindFile: the folder search component TFindFile and its wildcard
// mask functions.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "rtl/Classes.h"
#include "rtl/SysUtils.h"
#include "platform/Folder.h"
#include "findfile/TimeFilter.h"

// One directory entry as the walk hands it to OnFind.
struct TSearchRec {
  int32_t PackedTime = 0;  // last-write time, local, MS-DOS packed form; 0 when it cannot be packed
  int32_t Size = 0;        // low 32 bits of the size
  int32_t Attributes = 0;  // the find record's attribute bits; 0x10 marks a folder
  String EntryName;        // the entry's name, without folder
  TFindData FindData;      // the system's find record, file times in UTC
};

// Called once for every file that passes the filters. Path is the folder and
// ends with exactly one separator; setting Cancel to true stops the search.
using TOnFindEvent =
    std::function<void(const String& FileName, const String& Path, TSearchRec Search, bool& Cancel)>;

// Called for a folder that cannot be read: Path is the folder (ending with
// one separator), Reason the system's text. IsStartFolder marks the folder
// where the search starts, which is also reported when it does not exist;
// a subfolder that vanished or became a link since its entry was read is
// not reported. Without a handler such folders are passed over in silence.
using TFolderErrorEvent =
    std::function<void(const String& Path, const String& Reason, bool IsStartFolder)>;

// ---------------------------------------------------------------------------
// Mask matching. Names and masks are split at their last dot (found character
// by character in the code page) into a name part and an extension part,
// upper-cased by the code page, and matched part by part.

// The upper-cased text before the last dot, or all of it when it has no dot.
String NamePart(const String& Text);
// The upper-cased text after the last dot, or the empty text when it has none.
String ExtPart(const String& Text);
// The bytes of Text in reverse order.
String ReverseText(const char* Text);
// Forward comparison: '?' matches one byte; at a '*' the rest is compared as
// a suffix, and whatever stands between the first and last '*' is ignored.
bool MatchWild(const char* Name, const char* Pattern);
// Suffix comparison of Name with the part of Pattern after its last '*';
// Pattern begins with '*' and holds at least one more byte.
bool MatchWildReverse(const char* Name, const char* Pattern);
// FileName matches this one mask. A name or mask with an empty name part
// never matches; "*" and "*.*" match every other name.
bool MatchMask(const String& FileName, const String& Mask);
// FileName matches one of the lines of Masks, tried in order; no line, no
// match.
bool MatchesAnyMask(const TStrings& Masks, const String& FileName);

// ---------------------------------------------------------------------------

// The folders a search enters (with IsFindSub). A folder whose name begins
// with a dot is passed over, and with it "." and "..". A folder that is a
// link (symbolic link, junction: any reparse point) is not entered either: a
// link to a folder above it would make the walk list the same files again
// and again. Like every folder it gets no line of its own; the files it leads
// to are listed where they really lie, if inside the tree. Pure: the walk's
// reader threads call it.
inline bool IsDotFolder(const platform::FolderEntry& entry) { return !entry.name.empty() && entry.name[0] == '.'; }
inline bool IsFolderToEnter(const platform::FolderEntry& entry) {
  return entry.IsDirectory() && !IsDotFolder(entry) && !entry.IsLink();
}

// Called for an entry of a folder that cannot be read (its status, such as
// its times, cannot be had): Path is its folder (ending with one separator),
// Name the entry's name, Reason the system's text. The entry is not
// reported through OnFind; the rest of its folder is. Without a handler
// such entries are passed over in silence.
using TEntryErrorEvent = std::function<void(const String& Path, const String& Name, const String& Reason)>;

// Walks a folder tree depth first, in the file system's order, and reports
// through OnFind every file that passes the masks and the time filter.
class TFindFile : public TComponent {
 public:
  explicit TFindFile(TComponent* AOwner);
  ~TFindFile() override;

  // Published properties, in their published order.
  String FolderName;                     // where the search starts; "C:\" after construction
  TStrings& FileMask() { return *fileMask_; }
  const TStrings& FileMask() const { return *fileMask_; }
  void SetFileMask(const TStrings& masks) { fileMask_->Assign(masks); }
  bool IsFindSub = true;
  TTimeFunc CheckTimeIs = tmNone;
  TTimeKind CheckTimeKind = tmLastWrite;
  TDateTime CheckedTime;                 // the local time of construction
  TOnFindEvent OnFind;

  // Not stored in form resources.
  TFolderErrorEvent OnFolderError;
  TEntryErrorEvent OnEntryError;
  // The most folders the walk holds open at once; past it, the rest of an
  // ancestor's entries is read into memory and the ancestor closed. 0: as
  // many as the system allows.
  size_t OpenFolderBudget = 0;
  // How many helper threads read folders ahead of the walk, at most. 0 (the
  // default) reads each folder on the calling thread when the walk meets it.
  // Events, counting and stopping stay on the calling thread whatever the
  // number. With readers, a folder's entries are those of the moment it was
  // read, which may lie up to the read-ahead's bound ahead of the events: a
  // handler that changes the tree may not see its changes, so it asks for
  // readers only when its OnFind changes nothing on disk. Past a shortage
  // of the program's own (memory, handles) that it cannot cope with,
  // Execute throws Shortage: the search is not complete.
  size_t ReaderThreads = kDefaultReaderThreads;
  static const size_t kDefaultReaderThreads;
  // How often the walk lets the application dispatch its waiting messages
  // (Application->ProcessMessages: the window's messages, the progress, a
  // stop request). 0 (the default): before each entry, so a message posted
  // during OnFind is handled before the next entry. N: at most once per N
  // milliseconds, before the first entry that comes once they have passed;
  // on Windows each look at the queue is a call into the system, which a
  // walk of many small entries would wait on more than on its entries. A
  // message, a close among them, then waits up to N ms, and one that comes
  // in the last N ms of a walk is left for whatever the caller does next.
  unsigned MessageInterval = 0;

  // The program itself lacked what reading a folder needs (memory, handles)
  // and could not cope: the search is not complete.
  class Shortage : public std::runtime_error {
   public:
    Shortage(const std::string& what, platform::FolderStatus status) : std::runtime_error(what), status(status) {}
    platform::FolderStatus status;
  };

  // The names of the published properties, in order.
  static const std::vector<String>& PublishedProperties();
  void SetStoredProperty(const String& property, const TStoredValue& value,
                         TComponent& root) override;

  // Walks FolderName and returns the number of files reported; -1, with no
  // other effect, when FolderName is empty. Errors raised by OnFind reach the
  // caller, every enumeration closed.
  int Execute();

  int FoundCount() const { return foundCount_; }
  // The folder being read (ending with one separator) while a search runs;
  // empty otherwise.
  const String& CurrentFolder() const;
  bool Cancelled() const { return cancelled_; }

 protected:
  void SearchFolder(const String& Dir);
  void ReportFile(const String& FileName, const String& Path, const TSearchRec& Search,
                  bool& Cancel);
  static String StripTrailingBackslash(const String& Dir);
  bool MatchesFileMask(const String& FileName) const;

 private:
  // Application->ProcessMessages, as often as MessageInterval says.
  void PumpMessages();
  uint64_t pumpDue_ = 0;  // with MessageInterval: the clock's time of the next dispatch
  std::unique_ptr<TStringList> fileMask_;
  int foundCount_ = 0;
  bool cancelled_ = false;
  const class FolderWalk* walk_ = nullptr;  // the running search's walk
};
