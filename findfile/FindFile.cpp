/*
 * Turns the steps of a FolderWalk into the events of TFindFile. Execute resets the count and the
 * cancel flag, then SearchFolder takes one step at a time on the calling thread: it pumps
 * messages, looks for a cancel, asks the walk for the next entry and puts files through the masks
 * and then the time filter before ReportFile counts them. Folder and entry errors go to their
 * handlers and the walk goes on; a shortage ends it with an exception. The walk lives only as long
 * as SearchFolder, and CurrentFolder reads it through walk_.
 */
#include "findfile/FindFile.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "findfile/walk/FolderWalk.h"
#include "platform/ProgramTexts.h"
#include "platform/Time.h"
#include "rtl/Forms.h"

// ---------------------------------------------------------------------------
// TFindFile

namespace {

const String kPattern = "*.*";

// Its constructor runs during static initialization, so the factory is registered without a call
// from elsewhere.
const struct Registrar {
  Registrar() {
    RegisterComponentClass("TFindFile", [](TComponent* owner) { return new TFindFile(owner); });
  }
} registrar;

const char* const kTimeFuncNames[] = {"tmNone", "tmOlder", "tmNewer"};
const char* const kTimeKindNames[] = {"tmCreate", "tmLastWrite", "tmLastAccess"};

}  // namespace

TFindFile::TFindFile(TComponent* AOwner)
    : TComponent(AOwner),
      FolderName(platform::kPathSeparator == '\\' ? "C:\\" : "/"),
      CheckedTime(Now()),
      fileMask_(new TStringList) {}

TFindFile::~TFindFile() = default;

const size_t TFindFile::kDefaultReaderThreads = 0;

const std::vector<String>& TFindFile::PublishedProperties() {
  static const std::vector<String> names = {"FolderName",    "FileMask",    "IsFindSub", "CheckTimeIs",
                                            "CheckTimeKind", "CheckedTime", "OnFind"};
  return names;
}

void TFindFile::SetStoredProperty(const String& property, const TStoredValue& value, TComponent& root) {
  if (property == "FolderName") {
    FolderName = value.AsString(property);
  } else if (property == "FileMask.Strings") {
    // Checked before anything is assigned, so a value of the wrong kind leaves the present masks
    // as they were.
    if (value.kind != TStoredValue::kStrings) throw EReadError("Invalid property value: " + property);
    TStringList masks;
    for (const String& line : value.items) masks.Add(line);
    SetFileMask(masks);
  } else if (property == "IsFindSub") {
    IsFindSub = value.AsBoolean(property);
  } else if (property == "CheckTimeIs") {
    CheckTimeIs = value.AsEnum<TTimeFunc>(property, kTimeFuncNames);
  } else if (property == "CheckTimeKind") {
    CheckTimeKind = value.AsEnum<TTimeKind>(property, kTimeKindNames);
  } else if (property == "CheckedTime") {
    CheckedTime = value.AsFloat(property);
  } else if (property == "OnFind") {
    OnFind = ResolveEvent<TOnFindEvent>(property, value, root);
  } else {
    TComponent::SetStoredProperty(property, value, root);
  }
}

const String& TFindFile::CurrentFolder() const {
  // A reference is returned, so the empty text must outlive the call.
  static const String none;
  return walk_ ? walk_->Folder() : none;
}

// An empty FolderName returns before the resets, so the count and cancel flag of the previous
// search remain. The result includes the file at which OnFind cancelled.
int TFindFile::Execute() {
  if (FolderName.empty()) return -1;
  foundCount_ = 0;
  cancelled_ = false;
  SearchFolder(FolderName);
  return foundCount_;
}

String TFindFile::StripTrailingBackslash(const String& Dir) { return ExcludeTrailingPathDelimiter(Dir); }


bool TFindFile::MatchesFileMask(const String& FileName) const { return MatchesAnyMask(*fileMask_, FileName); }

void TFindFile::ReportFile(const String& FileName, const String& Path, const TSearchRec& Search,
                           bool& Cancel) {
  // Counted before the handler runs: FoundCount inside OnFind includes the current file, and a
  // file whose handler throws stays counted.
  ++foundCount_;
  if (OnFind) OnFind(FileName, Path, Search, Cancel);
}

// With MessageInterval 50, a dispatch at 1000 ms sets pumpDue_ to 1050: a call at 1049 returns at
// once, one at 1050 dispatches again.
void TFindFile::PumpMessages() {
  if (MessageInterval != 0) {
    const uint64_t now = platform::MonotonicMilliseconds();
    if (now < pumpDue_) return;
    pumpDue_ = now + MessageInterval;
  }
  Application->ProcessMessages();
}

namespace {

// PackedTime is left to the caller. The size is split in two: 5 GiB gives nFileSizeHigh 1 and
// nFileSizeLow 1073741824, and Size holds the same low bits as a signed number, so 3 GiB shows
// there as -1073741824.
void FillSearchRec(const platform::FolderEntry& entry, TSearchRec& rec) {
  rec.EntryName = entry.name;
  rec.Size = int32_t(uint32_t(entry.size));
  rec.Attributes = int32_t(entry.attributes);
  TFindData& d = rec.FindData;
  d.dwFileAttributes = entry.attributes;
  d.ftCreationTime = entry.creationTime;
  d.ftLastAccessTime = entry.lastAccessTime;
  d.ftLastWriteTime = entry.lastWriteTime;
  d.nFileSizeHigh = uint32_t(entry.size >> 32);
  d.nFileSizeLow = uint32_t(entry.size);
  // A name too long for the fixed buffer is cut to leave room for the terminator; EntryName keeps
  // it whole.
  const size_t n = std::min(entry.name.size(), sizeof d.cFileName - 1);
  std::memcpy(d.cFileName, entry.name.data(), n);
  d.cFileName[n] = '\0';
}

}  // namespace

// Folders are entered by the walk itself (FolderWalk), by the rules of
// FindFile.h; a folder is never reported.
void TFindFile::SearchFolder(const String& Dir) {
  FolderWalk::Options options;
  options.openBudget = OpenFolderBudget;
  options.readers = ReaderThreads;
  // Read as each folder entry is handed out: a handler may switch
  // subfolders on or off during the search. The walk asks on this thread
  // alone.
  options.enter = [this](const platform::FolderEntry& entry) { return IsFindSub && IsFolderToEnter(entry); };
  // The walk also pumps while it reads a folder or waits for a reader, so a stop request need not
  // wait for the next entry.
  options.pump = [this] { PumpMessages(); };
  // "C:\Data" and "C:\Data\" both start the walk as "C:\Data\".
  FolderWalk walk(StripTrailingBackslash(Dir) + platform::kPathSeparator, std::move(options));

  // Declared after the walk and so destroyed before it: walk_ is cleared on return and on an
  // exception alike, and never points to a dead walk.
  struct ForgetWalk {
    const FolderWalk*& walk;
    ~ForgetWalk() { walk = nullptr; }
  } forget{walk_};
  walk_ = &walk;

  TSearchRec rec;
  // Makes the first pump of each search dispatch, whatever the interval.
  pumpDue_ = 0;
  for (;;) {
    PumpMessages();
    // A cancel set by OnFind takes effect here, after one more pump.
    if (cancelled_) return;
    const FolderWalk::Step step = walk.Next();
    if (step == FolderWalk::kEnd) return;
    if (step == FolderWalk::kShortage)
      throw Shortage(platform::ProgramText(walk.Error().kind == platform::FolderStatus::kNoHandles
                                               ? platform::kTooManyOpenFilesReadingFolder
                                               : platform::kOutOfMemoryReadingFolder,
                                           {walk.Folder()}),
                     walk.Error());
    // After an unreadable starting folder the next step is kEnd, so Execute returns 0 unless the
    // handler throws.
    if (step == FolderWalk::kFolderError) {
      if (OnFolderError)
        OnFolderError(walk.Folder(), platform::SystemErrorText(walk.Error().error), walk.ErrorAtStart());
      continue;
    }
    if (step == FolderWalk::kEntryError) {
      if (OnEntryError) OnEntryError(walk.Folder(), walk.Entry().name, platform::SystemErrorText(walk.Error().error));
      continue;
    }
    const platform::FolderEntry& entry = walk.Entry();
    if (entry.IsDirectory()) {
      // Whether to enter was decided when the parent was read; this catches IsFindSub switched off
      // since then.
      if (!IsFindSub) walk.PassOver();
      continue;
    }
    // An empty list lets every file through; MatchesAnyMask alone would reject them all.
    if (fileMask_->Count() != 0 && !MatchesFileMask(entry.name)) continue;
    FillSearchRec(entry, rec);
    if (CheckTimeIs != tmNone && !PassesTimeFilter(rec.FindData, CheckTimeIs, CheckTimeKind, CheckedTime)) continue;
    // Set for each reported file, as rec is reused and would otherwise keep the time of an earlier
    // one.
    rec.PackedTime = walk.LocalWriteTime() ? PackLocalCalendar(*walk.LocalWriteTime()) : 0;
    bool cancel = cancelled_;
    ReportFile(rec.EntryName, walk.Folder(), rec, cancel);
    // Not reached when OnFind throws, so Cancelled stays false then.
    cancelled_ = cancel;
  }
}
