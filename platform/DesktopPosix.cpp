// The desktop over POSIX: xdg-open for the shell, standard error for
// diagnostics, reports and the progress on a terminal; no window system.
#include "platform/Desktop.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <vector>

#include "platform/detail/SignalsPosix.h"
#include "platform/detail/WriteAllPosix.h"

extern char** environ;

namespace platform {

using detail::WriteAll;

void OpenDocument(uintptr_t /*owner*/, const std::string& document) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return;
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The opener and the viewer it starts get every signal's default action
  // and an empty mask, whatever this program set for its own save (SIGXFSZ
  // ignored) or was started with.
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return;
  }
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  const bool clean = posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
                     posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
                     posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;
  std::string program = "xdg-open";
  std::string arg = document;
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid;
  if (clean) posix_spawnp(&pid, "xdg-open", &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
}

void WriteDiagnostic(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void ShowErrorReport(const std::string& caption, const std::string& text) {
  WriteDiagnostic(caption + ": " + text);
}

// ---------------------------------------------------------------------------
// No window system: windows do not exist and the message loop has nothing
// to wait for.

namespace {
bool quitRequested = false;
}

void SetApplicationTitle(const std::string& /*title*/) {}
uintptr_t CreateTopWindow(const WindowStyle& /*style*/) { return 0; }
void ShowTopWindow(uintptr_t /*window*/) {}
void DestroyTopWindow(uintptr_t /*window*/) {}

void PostQuit() { quitRequested = true; }

void RunMessageLoop() {
  // Nothing can arrive here; the loop ends at once and takes the request.
  quitRequested = false;
}

void ProcessPendingMessages() {}

// ---------------------------------------------------------------------------
// Progress on a terminal, and stop requests by signal (detail/SignalsPosix.h)

namespace {

bool ProgressTerminal() {
  static const bool terminal = isatty(STDERR_FILENO) == 1;
  return terminal;
}
bool progressShown = false;

// Columns the character at s[0..n) takes, and its byte length.
size_t CharColumns(const char* s, size_t n, size_t& length) {
  mbstate_t state{};
  wchar_t wc;
  const size_t r = mbrtowc(&wc, s, n, &state);
  if (r == size_t(-1) || r == size_t(-2) || r == 0) {
    length = 1;
    return 1;
  }
  length = r;
  const int w = wcwidth(wc);
  return w < 0 ? 1 : size_t(w);
}

size_t TextColumns(const std::string& text) {
  size_t columns = 0;
  for (size_t i = 0, len; i < text.size(); i += len) columns += CharColumns(&text[i], text.size() - i, len);
  return columns;
}

// The end of `text` that fits in `columns`, after an ellipsis.
std::string TailFitting(const std::string& text, size_t columns) {
  if (TextColumns(text) <= columns) return text;
  if (columns < 3) return std::string();
  // Character starts, to cut the text at one.
  std::vector<size_t> starts;
  std::vector<size_t> widths;
  for (size_t i = 0, len; i < text.size(); i += len) {
    starts.push_back(i);
    widths.push_back(CharColumns(&text[i], text.size() - i, len));
  }
  size_t used = 3, k = starts.size();
  while (k > 0 && used + widths[k - 1] <= columns) used += widths[--k];
  return "..." + text.substr(k < starts.size() ? starts[k] : text.size());
}

}  // namespace

void ShowProgress(uintptr_t /*window*/, const std::string& lead, const std::string& folder) {
  if (!ProgressTerminal()) return;
  struct winsize ws;
  const size_t width = ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
  // One column short of the width, so the cursor never wraps to a new line.
  const std::string head = lead + "  ";
  const size_t headColumns = TextColumns(head);
  std::string line = "\r" + head;
  if (headColumns + 1 < width) line += TailFitting(folder, width - 1 - headColumns);
  line += "\x1b[K";
  WriteAll(STDERR_FILENO, line.data(), line.size());
  progressShown = true;
}

void ShowFinalProgress(uintptr_t /*window*/, const std::string& /*lead*/, const std::string& /*folder*/) {}

void EndProgress(uintptr_t /*window*/) {
  if (!progressShown) return;
  progressShown = false;
  static const char erase[] = "\r\x1b[K";
  WriteAll(STDERR_FILENO, erase, sizeof erase - 1);
}

const int kStoppedExitStatus = 130;

void CatchStopRequests() { detail::NoteStopSignals(); }

bool StopRequested() { return detail::StopSignalNoted(); }

// A signal is noted the moment it comes: nothing waits to be looked at.
bool StopRequestedNow() { return detail::StopSignalNoted(); }

// SIGTERM, which ends a session here, is a stop request.
void HoldSessionEnd(const std::string& /*reason*/) {}
void ReleaseSessionEnd() {}
bool SessionEnded() { return false; }

void EndProcess(int status) { std::exit(status); }

}  // namespace platform
