// The seam between Fennory and the operating system. Everything above this
// header (rtl/, findfile/, app/) is portable; each function below has one
// implementation over Win32 (PlatformWin32.cpp) and one over POSIX
// (PlatformPosix.cpp), and CMake links exactly one of them.
//
// Texts are byte strings in the system's ANSI code page on Windows and in the
// current locale's character set on POSIX.
//
// Who calls what: rtl/ and findfile/ use the seam freely. The program (app/)
// is written against rtl/ and findfile/ and makes only the calls a program
// of its kind makes to the system itself: ProgramFilePath (the program
// file), OpenDocument (the shell), FromProgramText (its own texts),
// ValidCharSize (the characters of the list it writes), and natively
// RegisterEmbeddedResource (its form description, in code made at build time).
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

// One entry of a folder, as the system reports it.
//
// `name` is the text the program sees: on Windows the system's wide name in
// the ANSI code page, each character the code page lacks written as '?'
// (never a look-alike, so never a separator); on POSIX the name's bytes.
// A folder is always opened by the system's own spelling of its name, which
// the entry keeps for the seam alone, whatever its text.
//
// On POSIX a symbolic link carries kAttrReparsePoint, and kAttrDirectory when
// it leads to a folder; no hidden bit is made up; a folder's size and times
// are zero when its kind came from the listing itself; the creation time is
// zero where the file system records none.
struct FolderEntry {
  std::string name;
  uint32_t attributes = 0;
  uint64_t size = 0;
  FileTime creationTime, lastAccessTime, lastWriteTime;  // UTC
  std::string systemName;  // read by the seam only; empty when it equals `name`

  bool IsDirectory() const { return (attributes & kAttrDirectory) != 0; }
  bool IsLink() const { return (attributes & kAttrReparsePoint) != 0; }
};

// What opening a folder or reading its next entry gave.
struct FolderStatus {
  enum Kind {
    kOk,
    kEnd,          // no more entries
    kGone,         // no such folder (any more), or no longer a folder: it vanished or became a link
    kNoHandles,    // the process may open no more files
    kFailed,       // the folder exists but cannot be opened or read on
  };
  Kind kind = kOk;
  int error = 0;  // the system's error code (SystemErrorText), for every kind but kOk and kEnd
  bool Ok() const { return kind == kOk; }
};

// Tells two openings of the same folder apart from openings of two folders;
// all zero where the system does not tell.
struct FolderIdentity {
  uint64_t volume = 0, node = 0;
  bool operator==(const FolderIdentity& o) const { return volume == o.volume && node == o.node; }
  bool operator!=(const FolderIdentity& o) const { return !(*this == o); }
};

// An open folder being read, entry by entry, in the file system's own order;
// "." and ".." are not entries. Closed on destruction; Close() may be called
// any number of times.
class Folder {
 public:
  Folder() = default;
  ~Folder() { Close(); }
  Folder(Folder&& other) noexcept : state_(other.state_) { other.state_ = nullptr; }
  Folder& operator=(Folder&& other) noexcept {
    if (this != &other) {
      Close();
      state_ = other.state_;
      other.state_ = nullptr;
    }
    return *this;
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Opens the folder that `path` names (a text in the code page, with or
  // without a final separator), as the system resolves the path.
  FolderStatus Open(const std::string& path);
  // Opens the folder `entry` of the open folder `parent`, by the entry's own
  // name and relative to `parent` itself: a link is never followed, and a
  // folder that was moved or replaced after `parent` was opened leads
  // nowhere else.
  FolderStatus OpenChild(const Folder& parent, const FolderEntry& entry);
  // The next entry; kEnd after the last one. After kFailed (a read error)
  // the folder gives no more entries.
  FolderStatus Next(FolderEntry& entry);
  FolderIdentity Identity() const;
  void Close() noexcept;
  bool IsOpen() const { return state_ != nullptr; }

  struct State;  // the system's handle and what goes with it

 private:
  State* state_ = nullptr;
};

// How many folders the process may hold open at once, raised once to what
// the system allows; 0 when there is no such limit.
size_t OpenFolderLimit();

// For tests: called right after OpenChild has opened a folder, with the
// entry's name, so that a test can change the tree at that exact moment.
// nullptr (the default) calls nothing.
void SetFolderOpenedHook(void (*hook)(const std::string& name));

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

// Days from 0001-01-01 to the date, in the Gregorian calendar carried back
// to year 1; month 1 to 12. Portable (Calendar.cpp).
long long DaysSinceYearOne(int year, int month, int day);
// The day of the week of the date, 0 being Sunday (0001-01-01 was a Monday).
inline int WeekDay(int year, int month, int day) { return int((DaysSinceYearOne(year, month, day) + 1) % 7); }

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

// The position just after the last byte of `text` that is one of the
// single-byte `characters`, stepping character by character in the code page
// so that a trail byte is never taken for one; 0 when there is none. Portable
// (TextScan.cpp), over CharSize.
size_t AfterLastOf(const std::string& text, const char* characters);

// Where the last character of `text` begins, found going forward character by
// character in the code page; std::string::npos for an empty text. Portable
// (TextScan.cpp).
size_t LastCharStart(const std::string& text);

// Where the name of `path` begins: just after its last kPathDelimiters byte,
// so path.substr(0, NameStart(path)) is its folder; 0 when it has none.
inline size_t NameStart(const std::string& path) { return AfterLastOf(path, kPathDelimiters); }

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

// The full path of the running program file, as a text in the code page.
// On Windows a path the code page cannot carry still opens as a Folder: the
// text of the program's folder, and of folders below it, leads to the
// system's own spelling.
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
// The system's text for `error` (an error code of a file or folder call), in
// the code page, without a trailing full stop or line end.
std::string SystemErrorText(int error);
// The identifier of this process.
unsigned long CurrentProcessId();

// Asks the desktop to open `document` with its associated application,
// `owner` being the window that asks (may be 0). Failures are not reported.
void OpenDocument(uintptr_t owner, const std::string& document);

// Writes one line of diagnostics where the system keeps them for a program:
// standard error on POSIX; the debugger's output on Windows, whose windowed
// program has no console.
void WriteDiagnostic(const std::string& line);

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

// Milliseconds from an arbitrary start, never going back; cheap.
uint64_t MonotonicMilliseconds();

// Shows the progress of a long run where the system shows it: on Windows as
// the one line of `window`'s client area, the window being shown first if it
// is hidden; natively as one line on standard error, rewritten in place, when
// standard error is a terminal, and nowhere otherwise.
// The progress is `lead` (shown whole) followed by `folder` (shortened with
// an ellipsis where the line is too short).
void ShowProgress(uintptr_t window, const std::string& lead, const std::string& folder);
// Ends the progress display: natively the terminal line is erased.
void EndProgress(uintptr_t window);

// From now on, a person's request to stop the program is noted instead of
// ending it at once: on Windows closing one of its windows (close button,
// Alt+F4, Esc); natively SIGINT and SIGTERM.
void CatchStopRequests();
// True once such a request came.
bool StopRequested();
// The exit status of a program stopped on request: 130 natively, as after
// SIGINT; 1 on Windows.
extern const int kStoppedExitStatus;

// ---------------------------------------------------------------------------
// Resources linked into the program

// One rule on both builds: a resource is looked for first among the
// system's own resources of the program file (the Windows build's RCDATA;
// POSIX has none), then among the tables registered with
// RegisterEmbeddedResource. A registered table therefore never shadows a
// real resource. The POSIX program registers its form description this way;
// tests register their fixtures this way on both builds.

// The bytes of the named resource of the program; false when there is none.
bool LoadProgramResource(const std::string& name, std::string& bytes);

// Registers a table of bytes linked into the program under `name`, usually
// from a static initialiser, before main() runs.
void RegisterEmbeddedResource(const char* name, const char* bytes, size_t size);

}  // namespace platform
