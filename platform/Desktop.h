// The desktop: the shell's opening of a document, diagnostics and the error
// report, windows and the message loop, the progress of a long run and a
// person's requests to stop. One implementation over Win32
// (DesktopWin32.cpp) and one over POSIX (DesktopPosix.cpp), where there is
// no window system and the terminal shows the progress.
//
// Who calls what in the seam (platform/): rtl/ and findfile/ use it freely.
// The program (app/) is written against rtl/ and findfile/ and makes only the
// calls a program of its kind makes to the system itself: ProgramFilePath
// (the program file, Folder.h), OpenDocument (the shell, here), EndProcess
// (its end, here),
// ProgramText (its own texts, ProgramTexts.h), ValidCharSize (the characters of
// the list it writes, Text.h), and natively RegisterEmbeddedResource (its
// form description, in code made at build time, Resources.h).
//
// Texts are byte strings in the system's ANSI code page on Windows and in the
// current locale's character set on POSIX. What is shown to a person (the
// diagnostics, the error report, the progress) is shown as given: its
// control characters are escaped before (EscapedText, Text.h, as
// TApplication does).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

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
// Dispatches every message that is waiting, then returns. Each call looks
// at the queue (on Windows a call into the system); a caller that runs it
// very often may call it less often (TFindFile's MessageInterval).
void ProcessPendingMessages();

// ---------------------------------------------------------------------------
// Progress and stop requests

// Shows the progress of a long run where the system shows it: on Windows as
// the one line of `window`'s client area, the window being shown first if it
// is hidden; natively as one line on standard error, rewritten in place, when
// standard error is a terminal, and nowhere otherwise.
// The progress is `lead` (shown whole) followed by `folder` (shortened with
// an ellipsis where the line is too short); in a window an empty `folder`
// leaves the lead alone on its line.
void ShowProgress(uintptr_t window, const std::string& lead, const std::string& folder);
// The last progress of a run in `window`, on Windows: its line is set as by
// ShowProgress, but a hidden window stays hidden (it shows when the form
// does, after the save or the error report); nothing natively.
void ShowFinalProgress(uintptr_t window, const std::string& lead, const std::string& folder);
// Ends the progress display: natively the terminal line is erased.
void EndProgress(uintptr_t window);

// From now on, a person's request to stop the program is noted instead of
// ending it at once: on Windows closing one of its windows (close button,
// Alt+F4, Esc) or its task-bar button ("close window", as Task Manager's end
// of the task), and the end of the session (logoff, shutdown; see
// HoldSessionEnd); natively SIGINT and SIGTERM, during a file replacement
// (FileReplacing.h) as well. On Windows the program's windows leave the
// screen at the request, before the run has stopped.
void CatchStopRequests();
// True once such a request came.
bool StopRequested();
// True once such a request came, every request made so far counted: on
// Windows the messages waiting for this thread are dispatched first,
// however recently they were looked at. A save looks here right before it
// puts its new file in place.
bool StopRequestedNow();
// The exit status of a program stopped on request: 130 natively, as after
// SIGINT; 1 on Windows.
extern const int kStoppedExitStatus;

// ---------------------------------------------------------------------------
// The end of the session (Windows; nothing natively, where SIGTERM stops)

// From HoldSessionEnd to ReleaseSessionEnd (the making of a file that must
// not be left half done), an end of the session does not stop the program:
// the system is told `reason` (shown where Windows lists the programs that
// keep it from ending), and the end that came meanwhile takes the
// program's windows once the hold is released. Outside a hold, the end of
// the session is a stop request (above) and the windows go at once.
void HoldSessionEnd(const std::string& reason);
void ReleaseSessionEnd();
// True once the system said that the session ends.
bool SessionEnded();

// Ends the process with `status`: on Windows as the system ends a process
// (ExitProcess), without the C runtime's own end, which looks for a
// library by name and so in the program's folder first (a share that may
// have stopped answering); natively as a return from main.
[[noreturn]] void EndProcess(int status);

}  // namespace platform
