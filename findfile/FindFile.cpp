#include "FindFile.h"

#include <cstring>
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
  size_t pos = String::npos;
  const char* data = s.data();
  const size_t size = s.size();
  for (size_t i = 0; i < size;) {
    if (data[i] == '.') pos = i;
    i += platform::CharSize(data + i, size - i);
  }
  return pos;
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

int TFindFile::Execute() {
  if (FolderName.empty()) return -1;
  foundCount_ = 0;
  cancelled_ = false;
  SearchFolder(FolderName);
  return foundCount_;
}

String TFindFile::StripTrailingBackslash(const String& Dir) {
  const char* last = AnsiLastChar(Dir);
  if (last && *last == platform::kPathSeparator && last + 1 == Dir.data() + Dir.size())
    return Dir.substr(0, Dir.size() - 1);
  return Dir;
}

bool TFindFile::MatchesFileMask(const String& FileName) const {
  const TStrings& masks = *fileMask_;
  for (int i = 0; i < masks.Count(); ++i)
    if (MatchMaskLine(FileName, masks.Line(i))) return true;
  return false;
}

bool TFindFile::PassesTimeFilter(const TFindData& data) const {
  const platform::FileTime& chosen = CheckTimeKind == tmCreate      ? data.ftCreationTime
                                     : CheckTimeKind == tmLastWrite ? data.ftLastWriteTime
                                                                    : data.ftLastAccessTime;
  const TDateTime t = FileTimeToLocalDateTime(chosen);
  return CheckTimeIs == tmOlder ? t < CheckedTime : t > CheckedTime;
}

void TFindFile::ReportFile(const String& FileName, const String& Path, const TSearchRec& Search,
                           bool& Cancel) {
  ++foundCount_;
  if (OnFind) OnFind(FileName, Path, Search, Cancel);
}

// The walk keeps one open enumeration per folder level on the heap rather
// than on the call stack, so the deepest tree the path limit allows cannot
// exhaust the stack. Every enumeration is closed by its owner on every way
// out, an error raised by OnFind included.
//
// A folder that is a link (symbolic link, junction: any reparse point) is not
// entered: a link to a folder above it would make the walk list the same
// files again and again. Like every folder it gets no line of its own; the
// files it leads to are listed where they really lie, if inside the tree.
void TFindFile::SearchFolder(const String& Dir) {
  struct Level {
    platform::FolderEnum enumeration;
    String path;  // the folder, ending with one separator
  };
  std::vector<Level> levels;
  platform::DirEntry entry;
  TSearchRec rec;

  auto enter = [&](String path) {
    Level level;
    level.path = std::move(path);
    if (!level.enumeration.First(level.path + kPattern, entry)) return false;
    levels.push_back(std::move(level));
    return true;
  };

  if (!enter(StripTrailingBackslash(Dir) + platform::kPathSeparator)) return;
  for (;;) {
    Application->ProcessMessages();
    if (cancelled_) return;

    const Level& level = levels.back();
    const platform::FindData& data = entry.data;
    if (data.dwFileAttributes & platform::kAttrDirectory) {
      if (IsFindSub && data.cFileName[0] != '.' &&
          !(data.dwFileAttributes & platform::kAttrReparsePoint) &&
          enter(level.path + data.cFileName + platform::kPathSeparator))
        continue;  // `entry` now holds the subfolder's first entry
    } else {
      rec.EntryName = data.cFileName;
      if ((fileMask_->Count() == 0 || MatchesFileMask(rec.EntryName)) &&
          (CheckTimeIs == tmNone || PassesTimeFilter(data))) {
        rec.PackedTime = entry.packedTime;
        rec.Size = int32_t(data.nFileSizeLow);
        rec.Attributes = int32_t(data.dwFileAttributes);
        rec.FindData = data;
        bool cancel = cancelled_;
        ReportFile(rec.EntryName, level.path, rec, cancel);
        cancelled_ = cancel;
      }
    }

    // Step to the next entry, leaving every folder that has no more.
    while (!levels.back().enumeration.Next(entry)) {
      levels.pop_back();
      if (levels.empty()) return;
    }
  }
}
