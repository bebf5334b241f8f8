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

#include "platform/Folder.h"
#include "platform/Text.h"
#include "platform/Time.h"

namespace platform {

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
