// The seam between Fennory and the operating system. Everything above this
// header (rtl/, findfile/, app/) is portable; each function below has one
// implementation over Win32 (PlatformWin32.cpp) and one over POSIX
// (PlatformPosix.cpp), and CMake links exactly one of them.
//
// Texts are byte strings in the system's ANSI code page on Windows and in the
// current locale's character set on POSIX.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The folder separator of this system: '\\' on Windows, '/' on POSIX.
extern const char kPathSeparator;
// The bytes after which a program path is cut to get its folder:
// "\\:" on Windows (backslash and drive colon), "/" on POSIX.
extern const char* const kPathDelimiters;

// ---------------------------------------------------------------------------
// File times and directory entries

// 100-ns ticks since 1601-01-01 00:00 UTC, split in two 32-bit halves.
struct FileTime {
  uint32_t dwLowDateTime = 0;
  uint32_t dwHighDateTime = 0;
};

inline uint64_t TicksOf(const FileTime& t) {
  return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}
inline FileTime FileTimeOfTicks(uint64_t ticks) {
  return FileTime{uint32_t(ticks), uint32_t(ticks >> 32)};
}

// Attribute bits of an entry, with the values the system uses.
enum : uint32_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
  kAttrReparsePoint = 0x400,
};

// The system's find record of one directory entry (the member names are the
// system's own). On POSIX: a symbolic link carries kAttrReparsePoint, and
// kAttrDirectory when it leads to a folder; ftCreationTime is zero where the
// file system records no creation time; no hidden bit is ever made up.
struct FindData {
  uint32_t dwFileAttributes = 0;
  FileTime ftCreationTime;
  FileTime ftLastAccessTime;
  FileTime ftLastWriteTime;
  uint32_t nFileSizeHigh = 0;
  uint32_t nFileSizeLow = 0;
  char cFileName[260] = {};
};

// One entry as the enumeration hands it over: the find record and the
// last-write time converted to local time and packed in the MS-DOS date and
// time form (date in the high 16 bits). PackedTime is 0 when the time cannot
// be packed (before 1980 or after 2107).
struct DirEntry {
  FindData data;
  int32_t packedTime = 0;
};

// Enumerates the entries of one folder, "." and ".." included, in the file
// system's own order. On POSIX "." and ".." carry the directory bit and no
// times: they stand for folders that are never listed. Owns the system handle and closes it on destruction;
// Close() may be called any number of times.
class FolderEnum {
 public:
  FolderEnum() = default;
  ~FolderEnum() { Close(); }
  FolderEnum(const FolderEnum&) = delete;
  FolderEnum& operator=(const FolderEnum&) = delete;
  FolderEnum(FolderEnum&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  FolderEnum& operator=(FolderEnum&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = other.handle_;
      other.handle_ = nullptr;
    }
    return *this;
  }

  // Starts the enumeration of `pattern` (a folder path, one separator and
  // "*.*") and fills the first entry. False when the folder cannot be
  // enumerated (missing, no access, path too long) or holds no entry.
  bool First(const std::string& pattern, DirEntry& entry);
  // Fills the next entry; false at the end (or on a read error).
  bool Next(DirEntry& entry);
  void Close() noexcept;
  bool IsOpen() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
};

// ---------------------------------------------------------------------------
// Time

// second is 60 only within a leap second, which the POSIX zones that count
// them ("right/...") show.
struct CalendarTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0, milliseconds = 0;
};

// UTC file time to local calendar fields, by the time zone's rules in force
// at that time (its daylight saving time, not today's offset). False when the
// time cannot be turned into calendar fields.
bool FileTimeToLocalCalendar(const FileTime& utc, CalendarTime& local);

// The current local date and time, with milliseconds.
CalendarTime LocalNow();

// ---------------------------------------------------------------------------
// Text in the code page

// Makes the user's locale settings those of this process, once, at start-up.
// POSIX: the locale the environment names; in the plain C locale, text is
// read as UTF-8. Windows: the thread's locale is already the user's.
void AdoptUserLocale();

// Number of bytes (1 to n) of the character that begins at s; 1 for a byte
// that does not begin a valid character. n must be at least 1.
size_t CharSize(const char* s, size_t n);

// Like CharSize, but 0 for a byte that does not begin a valid character (an
// undecodable byte, or a lead byte without its trail byte).
size_t ValidCharSize(const char* s, size_t n);

// Upper-cases s[0..n) in place by the code page; a character whose upper case
// would change the byte length is left as it is.
void UpperCaseInPlace(char* s, size_t n);

// A UTF-8 text in the code page of the system (on Windows: the ANSI code
// page; on POSIX: the locale's character set, UTF-8 in the C locale).
// Characters the code page cannot carry become '?'.
std::string FromUtf8(const std::string& utf8);

// A text the program carries in code page 932, the code page it is made for,
// as it is written out: on Windows the same bytes whatever the system's code
// page; on POSIX in the locale's character set ('?' for what it cannot carry).
std::string FromProgramText(const std::string& cp932);

// ---------------------------------------------------------------------------
// The user's date and time settings, read from the locale of the running
// thread (on POSIX: the current C locale).

struct DateTimeToken {
  enum Kind {
    kLiteral,    // text, written as it stands
    kYear,       // digits = 2 or 4
    kMonth,      // digits = 1 or 2 (minimum digits)
    kDay,        // digits = 1 or 2
    kHour24,     // digits = 1 or 2
    kHour12,     // digits = 1 or 2
    kMinute,     // two digits
    kSecond,     // two digits
    kAmPm,       // the locale's morning or afternoon text
    // The whole date (time) as the system makes it from the pattern in
    // `text`: a form that names days, months or eras, or holds anything
    // else the fields above cannot carry. See SystemDateText.
    kSystemDate,
    kSystemTime,
  };
  Kind kind = kLiteral;
  int digits = 0;
  std::string text;  // for kLiteral
};

struct DateTimeFormat {
  std::vector<DateTimeToken> date;  // the short date text
  std::vector<DateTimeToken> time;  // the long time text
  std::string amText, pmText;
};

// A form of digits and literals only becomes tokens, which the portable code
// renders quickly; any other form is one kSystemDate (kSystemTime) token. On
// POSIX a two-digit year (%y) is widened to four digits (%Y).
DateTimeFormat LocaleDateTimeFormat();

// The text the system makes of the local date (time) `c` by `pattern`, a
// pattern of the system's own kind (strftime's on POSIX; GetDateFormatA's and
// GetTimeFormatA's on Windows), with the names of the current locale (the
// thread's). Empty when the system cannot make one.
std::string SystemDateText(const std::string& pattern, const CalendarTime& c);
std::string SystemTimeText(const std::string& pattern, const CalendarTime& c);

// Token-list builders for the implementations: literal text joins a literal
// before it.
inline void AddLiteral(std::vector<DateTimeToken>& tokens, const std::string& text) {
  if (text.empty()) return;
  if (!tokens.empty() && tokens.back().kind == DateTimeToken::kLiteral) {
    tokens.back().text += text;
    return;
  }
  DateTimeToken t;
  t.kind = DateTimeToken::kLiteral;
  t.text = text;
  tokens.push_back(std::move(t));
}
inline void AddField(std::vector<DateTimeToken>& tokens, DateTimeToken::Kind kind, int digits) {
  DateTimeToken t;
  t.kind = kind;
  t.digits = digits;
  tokens.push_back(std::move(t));
}

// ---------------------------------------------------------------------------
// Files, program and shell

// The full path of the running program file.
std::string ProgramFilePath();

// `name` as a full path: a relative name is taken from the current
// directory. `name` itself when the current directory cannot be told.
std::string FullPathName(const std::string& name);

// Raised by WriteFileReplacing with a message naming the file and the cause.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes `data` to `name` so that nothing is lost: a new file in the same
// folder is written and flushed, then renamed over `name`. On any failure the
// old `name` is left as it was, no temporary file is left behind, and
// FileError is raised. The sequence is portable (FileReplacing.cpp), over
// the primitives below.
// The data is the pieces one after the other.
void WriteFileReplacing(const std::string& name, const std::vector<std::string_view>& pieces);
inline void WriteFileReplacing(const std::string& name, const std::string& data) {
  WriteFileReplacing(name, std::vector<std::string_view>{data});
}

// Primitives of the replacement. Each returns 0 or the system's error code
// (errno, GetLastError()).

// The new file, written in the folder of the file it is to replace.
struct ReplacementFile {
  intptr_t handle = -1;  // the open file; -1 when closed
  std::string tempName;  // its name in the folder; empty while it has none
};

// Creates the new file for replacing `target`. Where the system offers it
// the file has no name until it is committed (POSIX O_TMPFILE) or it goes
// away with the process however the process ends (Windows); otherwise it is
// named `tempName` at once. The new file takes the permission bits of
// `target` when that exists.
int CreateReplacement(const std::string& target, const std::string& tempName, ReplacementFile& file);
int WriteReplacement(ReplacementFile& file, const char* data, size_t size);
// Makes the written data durable.
int FlushReplacement(ReplacementFile& file);
// Names the file `tempName` when it has no name yet, then renames it over
// `target` and closes it. On failure the file can still be discarded.
int CommitReplacement(ReplacementFile& file, const std::string& tempName, const std::string& target);
// Closes the file and removes it: nothing of it remains. Does nothing after a
// successful commit.
void DiscardReplacement(ReplacementFile& file) noexcept;
// True when `error` says that a name is taken (another temporary name helps).
bool IsNameTakenError(int error);
// The system's text for `error`, without a trailing full stop or line end.
std::string SystemErrorText(int error);
// The identifier of this process.
unsigned long CurrentProcessId();

// Asks the desktop to open `document` with its associated application,
// `owner` being the window that asks (may be 0). Failures are not reported.
void OpenDocument(uintptr_t owner, const std::string& document);

// Shows an error report: a message box with `caption`, an OK button and the
// error icon on Windows, "caption: text" on standard error on POSIX. Returns
// when the user has closed it.
void ShowErrorReport(const std::string& caption, const std::string& text);

// ---------------------------------------------------------------------------
// Windows and the message queue (no-ops where there is no window system)

struct WindowStyle {
  int clientWidth = 0, clientHeight = 0;  // pixels at 96 dpi
  int left = 0, top = 0;
  bool centred = false;     // centred on the screen, left/top ignored
  bool dialogFrame = false; // fixed size, no minimise or maximise box
  std::string caption;
  int fontHeight = 0;       // negative: character height in pixels at 96 dpi
  int fontCharset = 0;
  std::string fontName;
};

// The application's title. On Windows it is the caption of the application
// window: a hidden owner of every top-level window, which carries the
// program's task-bar button (made with the first top-level window and shown
// with it); nothing elsewhere.
void SetApplicationTitle(const std::string& title);

// Creates a hidden top-level window, owned by the application window; returns
// its handle (0 where there is no window system).
uintptr_t CreateTopWindow(const WindowStyle& style);
void ShowTopWindow(uintptr_t window);
void DestroyTopWindow(uintptr_t window);

// Asks the message loop of this thread to end.
void PostQuit();
// Dispatches messages until the quit request is met.
void RunMessageLoop();
// Dispatches every message that is waiting, then returns. Cheap when
// nothing is waiting: it looks at the queue only now and then.
void ProcessPendingMessages();

// ---------------------------------------------------------------------------
// Resources linked into the program

// The bytes of the named resource of the program (a resource of the Windows
// build, an embedded table on POSIX); false when there is none.
bool LoadProgramResource(const std::string& name, std::string& bytes);

// POSIX build only: a table of bytes linked into the program registers itself
// under `name` before main() runs (the Windows build uses real resources).
void RegisterEmbeddedResource(const char* name, const char* bytes, size_t size);

}  // namespace platform
