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
// Mask matching

namespace {

// Position of the last '.' of s, stepping character by character in the code
// page; String::npos when there is none.
size_t LastDot(const String& s) {
  const size_t after = platform::AfterLastOf(s, ".");
  return after == 0 ? String::npos : after - 1;
}

String UpperCopy(const String& text) {
  String out = text;
  if (!out.empty()) platform::UpperCaseInPlace(out.data(), out.size());
  return out;
}

// True when the name part of Text is empty. Upper-casing keeps the length, so
// the bare text decides; and a text that does not begin with a dot has its
// last dot, if any, further on.
bool NamePartEmpty(const String& text) {
  return text.empty() || (text[0] == '.' && LastDot(text) == 0);
}

}  // namespace

String NamePart(const String& Text) {
  String upper = UpperCopy(Text);
  size_t dot = LastDot(upper);
  if (dot != String::npos) upper.resize(dot);
  return upper;
}

String ExtPart(const String& Text) {
  String upper = UpperCopy(Text);
  size_t dot = LastDot(upper);
  return dot == String::npos ? String() : upper.substr(dot + 1);
}

String ReverseText(const char* Text) {
  String out(Text);
  return String(out.rbegin(), out.rend());
}

bool MatchWildReverse(const char* Name, const char* Pattern) {
  // Compares Name and Pattern from their ends, as the reversed texts would be
  // compared from their beginnings; stops at the last '*' of Pattern.
  const char* n = Name + std::strlen(Name);
  const char* p = Pattern + std::strlen(Pattern);
  while (n != Name) {
    if (p == Pattern) return false;  // Pattern used up while Name is not
    const char pc = p[-1];
    if (pc == '*') return true;
    if (pc != '?' && pc != n[-1]) return false;
    --n;
    --p;
  }
  return p == Pattern || p[-1] == '*';
}

bool MatchWild(const char* Name, const char* Pattern) {
  if (Pattern[0] == '*') return Pattern[1] == '\0' || MatchWildReverse(Name, Pattern);
  const char* n = Name;
  const char* p = Pattern;
  while (*n) {
    if (*p == '*') return p[1] == '\0' || MatchWildReverse(n, p);
    if (*p == '\0' || (*p != '?' && *p != *n)) return false;
    ++n;
    ++p;
  }
  return *p == '\0' || *p == '*';
}

namespace {

bool MatchMaskLine(const String& FileName, std::string_view Mask) {
  // "*" and "*.*" accept every name with a non-empty name part; their own
  // name part ("*") is never empty. Answered without building the parts, as
  // this is the mask of almost every walk.
  if (Mask == "*" || Mask == "*.*") return !NamePartEmpty(FileName);
  const String mask(Mask);
  const String n = NamePart(FileName), e = ExtPart(FileName);
  const String mn = NamePart(mask), me = ExtPart(mask);
  if (n.empty() || mn.empty()) return false;
  return MatchWild(n.c_str(), mn.c_str()) && MatchWild(e.c_str(), me.c_str());
}

}  // namespace

bool MatchMask(const String& FileName, const String& Mask) { return MatchMaskLine(FileName, Mask); }

// ---------------------------------------------------------------------------
// Time

namespace {
// A leap second is shown, and compared, as the second before it.
void HoldLeapSecond(platform::CalendarTime& c) {
  if (c.second == 60) c.second = 59;
}
}  // namespace

TDateTime FileTimeToLocalDateTime(const platform::FileTime& Time) {
  if (Time.dwLowDateTime == 0 && Time.dwHighDateTime == 0) return 0;
  platform::CalendarTime c;
  TDateTime date, time;
  if (!platform::FileTimeToLocalCalendar(Time, c)) return std::numeric_limits<TDateTime>::quiet_NaN();
  HoldLeapSecond(c);
  if (!TryEncodeDate(c.year, c.month, c.day, date) ||
      !TryEncodeTime(c.hour, c.minute, c.second, c.milliseconds, time))
    return std::numeric_limits<TDateTime>::quiet_NaN();
  return ComposeDateTime(date, time);
}

bool FileTimeToLocalFields(const platform::FileTime& Time, TDateTimeFields& Fields) {
  if (Time.dwLowDateTime == 0 && Time.dwHighDateTime == 0) return false;
  platform::CalendarTime c;
  if (!platform::FileTimeToLocalCalendar(Time, c)) return false;
  HoldLeapSecond(c);
  TDateTime date, time;
  if (c.year < 1601 || !TryEncodeDate(c.year, c.month, c.day, date) ||
      !TryEncodeTime(c.hour, c.minute, c.second, 0, time))
    return false;
  Fields = TDateTimeFields{c.year, c.month, c.day, c.hour, c.minute, c.second};
  return true;
}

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

bool MatchesAnyMask(const TStrings& Masks, const String& FileName) {
  for (int i = 0; i < Masks.Count(); ++i)
    if (MatchMaskLine(FileName, Masks.Line(i))) return true;
  return false;
}

bool TFindFile::MatchesFileMask(const String& FileName) const { return MatchesAnyMask(*fileMask_, FileName); }

bool PassesTimeFilter(const TFindData& Data, TTimeFunc Is, TTimeKind Kind, TDateTime Reference) {
  const platform::FileTime& chosen = Kind == tmCreate      ? Data.ftCreationTime
                                     : Kind == tmLastWrite ? Data.ftLastWriteTime
                                                           : Data.ftLastAccessTime;
  const TDateTime t = FileTimeToLocalDateTime(chosen);
  return Is == tmOlder ? t < Reference : t > Reference;
}

void TFindFile::ReportFile(const String& FileName, const String& Path, const TSearchRec& Search,
                           bool& Cancel) {
  ++foundCount_;
  if (OnFind) OnFind(FileName, Path, Search, Cancel);
}

namespace {

// The MS-DOS date (high 16 bits) and time of a UTC file time in local time;
// 0 when it has none (before 1980 or after 2107 local time).
int32_t PackedLocalTime(const platform::FileTime& utc) {
  platform::CalendarTime c;
  if (!platform::FileTimeToLocalCalendar(utc, c) || c.year < 1980 || c.year > 2107) return 0;
  const uint32_t packed = uint32_t(c.year - 1980) << 25 | uint32_t(c.month) << 21 |
                          uint32_t(c.day) << 16 | uint32_t(c.hour) << 11 |
                          uint32_t(c.minute) << 5 | uint32_t(c.second / 2);
  return int32_t(packed);
}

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
