#include "FindFile.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "Forms.h"

// ---------------------------------------------------------------------------
// TFindFile

namespace {

const String kPattern = "*.*";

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
  static const String none;
  return currentFolder_ ? *currentFolder_ : none;
}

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
  ++foundCount_;
  if (OnFind) OnFind(FileName, Path, Search, Cancel);
}

namespace {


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
  const size_t n = std::min(entry.name.size(), sizeof d.cFileName - 1);
  std::memcpy(d.cFileName, entry.name.data(), n);
  d.cFileName[n] = '\0';
}

// Handles the process keeps for everything but the walk (standard streams,
// the list being saved, a started document viewer).
constexpr size_t kReservedHandles = 16;

}  // namespace

// One folder of the walk: open while it is being read, or, once the walk
// needed its handle for deeper folders, closed with the rest of its
// entries kept in memory. Every open folder is closed by its owner on every
// way out, an error raised by OnFind included.
struct TFindFile::Level {
  platform::Folder folder;
  String path;                   // the folder, ending with one separator
  platform::FolderEntry origin;  // its entry in the parent folder
  platform::FolderIdentity identity;
  bool buffered = false;         // its remaining entries are in `rest`
  std::vector<platform::FolderEntry> rest;
  size_t next = 0;
};

// The walk keeps its folder levels on the heap rather than on the call
// stack, so no depth of tree can exhaust the stack. A subfolder is opened
// relative to its open parent by the entry it came from, so the walk never
// leaves the tree, whatever is renamed or linked meanwhile.
//
// A folder that is a link (symbolic link, junction: any reparse point) is not
// entered: a link to a folder above it would make the walk list the same
// files again and again. Like every folder it gets no line of its own; the
// files it leads to are listed where they really lie, if inside the tree.
void TFindFile::SearchFolder(const String& Dir) {
  std::vector<std::unique_ptr<Level>> levels;
  size_t openCount = 0;
  size_t budget = OpenFolderBudget;
  if (budget == 0) {
    const size_t limit = platform::OpenFolderLimit();
    budget = limit == 0                       ? SIZE_MAX
             : limit > 2 * kReservedHandles ? limit - kReservedHandles
                                              : std::max<size_t>(limit / 2, 2);
  }
  if (budget < 2) budget = 2;

  auto report = [&](const String& path, const platform::FolderStatus& status, bool start) {
    if (OnFolderError) OnFolderError(path, platform::SystemErrorText(status.error), start);
  };

  // Reads the rest of a level into memory and closes it, giving its handle
  // to deeper folders. A read error ends the level where it happened.
  auto release = [&](Level& level) {
    if (!level.buffered) {
      level.identity = level.folder.Identity();
      platform::FolderEntry entry;
      for (;;) {
        const platform::FolderStatus status = level.folder.Next(entry);
        if (status.kind == platform::FolderStatus::kEnd) break;
        if (!status.Ok()) {
          report(level.path, status, levels.size() > 0 && &level == levels[0].get());
          break;
        }
        level.rest.push_back(std::move(entry));
      }
      level.buffered = true;
    }
    level.folder.Close();
    --openCount;
  };
  // Closes the shallowest open level other than `keep`; false when none is.
  auto releaseOne = [&](size_t keep) {
    for (size_t i = 0; i < levels.size(); ++i)
      if (i != keep && levels[i]->folder.IsOpen()) {
        release(*levels[i]);
        return true;
      }
    return false;
  };
  // Opens a released level again, name by name from its nearest open
  // ancestor (the starting folder by its path), and checks that it is the
  // folder it was.
  auto reopen = [&](size_t index) -> platform::FolderStatus {
    size_t first = index;
    while (first > 0 && !levels[first - 1]->folder.IsOpen()) --first;
    for (size_t i = first; i <= index; ++i) {
      Level& level = *levels[i];
      const platform::FolderStatus status =
          i == 0 ? level.folder.Open(level.path)
                 : level.folder.OpenChild(levels[i - 1]->folder, level.origin);
      if (i > first) levels[i - 1]->folder.Close();
      if (!status.Ok()) return status;
      if (level.folder.Identity() != level.identity) {
        level.folder.Close();
        return platform::FolderStatus{platform::FolderStatus::kGone, 0};
      }
    }
    ++openCount;
    return platform::FolderStatus{};
  };
  // Opens the subfolder `entry` of the deepest level.
  auto enter = [&](const platform::FolderEntry& entry) {
    const size_t parentIndex = levels.size() - 1;
    Level& parent = *levels[parentIndex];
    const String path = parent.path + entry.name + platform::kPathSeparator;
    if (!parent.folder.IsOpen()) {
      const platform::FolderStatus status = reopen(parentIndex);
      if (!status.Ok()) {
        // The folder was moved or replaced since it was read: its subfolders
        // are no longer where the walk found them.
        if (status.kind == platform::FolderStatus::kFailed) report(parent.path, status, parentIndex == 0);
        return;
      }
    }
    while (openCount >= budget && releaseOne(parentIndex)) {
    }
    auto child = std::make_unique<Level>();
    platform::FolderStatus status;
    for (;;) {
      status = child->folder.OpenChild(parent.folder, entry);
      if (status.kind != platform::FolderStatus::kNoHandles || !releaseOne(parentIndex)) break;
      budget = std::max<size_t>(openCount + 1, 2);  // the system allows fewer than it said
    }
    if (!status.Ok()) {
      if (status.kind != platform::FolderStatus::kGone) report(path, status, false);
      return;
    }
    child->path = path;
    child->origin = entry;
    levels.push_back(std::move(child));
    ++openCount;
  };

  {
    auto root = std::make_unique<Level>();
    root->path = StripTrailingBackslash(Dir) + platform::kPathSeparator;
    const platform::FolderStatus status = root->folder.Open(root->path);
    if (!status.Ok()) {
      report(root->path, status, true);
      return;
    }
    levels.push_back(std::move(root));
    openCount = 1;
  }

  struct ForgetFolder {
    const String*& current;
    ~ForgetFolder() { current = nullptr; }
  } forget{currentFolder_};

  platform::FolderEntry entry;
  TSearchRec rec;
  for (;;) {
    currentFolder_ = &levels.back()->path;
    Application->ProcessMessages();
    if (cancelled_) return;

    // The next entry of the deepest level; a level that has no more is left.
    Level& level = *levels.back();
    if (level.buffered) {
      if (level.next == level.rest.size()) {
        if (level.folder.IsOpen()) --openCount;
        levels.pop_back();
        if (levels.empty()) return;
        continue;
      }
      entry = std::move(level.rest[level.next++]);
    } else {
      const platform::FolderStatus status = level.folder.Next(entry);
      if (!status.Ok()) {
        if (status.kind != platform::FolderStatus::kEnd) report(level.path, status, levels.size() == 1);
        --openCount;
        levels.pop_back();
        if (levels.empty()) return;
        continue;
      }
    }

    if (entry.IsDirectory()) {
      if (IsFindSub && entry.name[0] != '.' && !entry.IsLink()) enter(entry);
      continue;
    }
    if (fileMask_->Count() != 0 && !MatchesFileMask(entry.name)) continue;
    FillSearchRec(entry, rec);
    if (CheckTimeIs != tmNone && !PassesTimeFilter(rec.FindData, CheckTimeIs, CheckTimeKind, CheckedTime)) continue;
    rec.PackedTime = PackedLocalTime(entry.lastWriteTime);
    bool cancel = cancelled_;
    ReportFile(rec.EntryName, level.path, rec, cancel);
    cancelled_ = cancel;
  }
}
