// The seam over POSIX (Linux, glibc). Texts are in the current locale's
// character set; the C locale counts as UTF-8.
#include "Platform.h"
#include "EmbeddedResources.h"
#include "PlatformPosixTesting.h"
#include "platform/detail/UnixTime.h"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <map>
#include <system_error>

extern char** environ;

namespace platform {

const char* const kPathDelimiters = "/";

using detail::kEpochDelta;
using detail::kTicksPerSecond;

// ---------------------------------------------------------------------------
// Time

namespace {
CalendarTime CalendarOf(const struct tm& tm, int milliseconds) {
  CalendarTime c;
  c.year = tm.tm_year + 1900;
  c.month = tm.tm_mon + 1;
  c.day = tm.tm_mday;
  c.hour = tm.tm_hour;
  c.minute = tm.tm_min;
  c.second = tm.tm_sec;
  c.milliseconds = milliseconds;
  return c;
}
}  // namespace

bool FileTimeToLocalCalendar(const FileTime& utc, CalendarTime& local) {
  const uint64_t ticks = TicksOf(utc);
  const time_t sec = time_t(int64_t(ticks / kTicksPerSecond) - kEpochDelta);
  const int ms = int(ticks % kTicksPerSecond / 10000);
  struct tm tm;
  if (!localtime_r(&sec, &tm)) return false;
  local = CalendarOf(tm, ms);
  return true;
}

CalendarTime LocalNow() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  if (!localtime_r(&ts.tv_sec, &tm)) return CalendarTime{};
  return CalendarOf(tm, int(ts.tv_nsec / 1000000));
}

// ---------------------------------------------------------------------------
// Text in the locale's character set

void AdoptUserLocale() {
  std::setlocale(LC_ALL, "");
  const char* codeset = nl_langinfo(CODESET);
  if (std::strcmp(codeset, "ANSI_X3.4-1968") == 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

size_t ValidCharSize(const char* s, size_t n) {
  if (static_cast<unsigned char>(*s) < 0x80) return 1;
  mbstate_t state{};
  const size_t r = mbrlen(s, n, &state);
  if (r == size_t(-1) || r == size_t(-2) || r == 0) return 0;
  return r < n ? r : n;
}

size_t CharSize(const char* s, size_t n) {
  const size_t size = ValidCharSize(s, n);
  return size ? size : 1;
}

void UpperCaseInPlace(char* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      s[i] = char(std::toupper(c));
      ++i;
      continue;
    }
    mbstate_t state{};
    wchar_t wc;
    const size_t len = mbrtowc(&wc, s + i, n - i, &state);
    if (len == size_t(-1) || len == size_t(-2) || len == 0) {
      ++i;  // not a character: step over the byte
      continue;
    }
    const wint_t upper = std::towupper(wint_t(wc));
    if (upper != wint_t(wc)) {
      char buf[MB_LEN_MAX];
      mbstate_t out{};
      if (wcrtomb(buf, wchar_t(upper), &out) == len) std::memcpy(s + i, buf, len);
    }
    i += len;
  }
}

namespace {
// Length of the UTF-8 sequence that the byte c begins (1 for a stray byte).
size_t Utf8Length(unsigned char c) {
  if (c >= 0xF0 && c <= 0xF4) return 4;
  if (c >= 0xE0) return c <= 0xEF ? 3 : 1;
  if (c >= 0xC2) return 2;
  return 1;
}
}  // namespace

namespace {

// `text` from the character set `from` into `to`; what `to` cannot carry, and
// bytes that are no character of `from`, become '?'.
std::string Convert(const char* to, const char* from, const std::string& text,
                    size_t (*charLength)(unsigned char)) {
  iconv_t cd = iconv_open(to, from);
  if (cd == iconv_t(-1)) return text;

  std::string out;
  char buf[512];
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  while (inLeft > 0) {
    char* o = buf;
    size_t oLeft = sizeof buf;
    const size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    out.append(buf, size_t(o - buf));
    if (r != size_t(-1)) break;
    if (errno == E2BIG) continue;
    // A character `to` cannot carry, or bytes that are no character of `from`.
    out += '?';
    if (errno == EINVAL) break;  // cut short at the end
    size_t skip = charLength(static_cast<unsigned char>(*in));
    if (skip > inLeft) skip = inLeft;
    in += skip;
    inLeft -= skip;
  }
  char* o = buf;
  size_t oLeft = sizeof buf;
  iconv(cd, nullptr, nullptr, &o, &oLeft);  // back to the initial shift state
  out.append(buf, size_t(o - buf));
  iconv_close(cd);
  return out;
}

// Length of the code page 932 character that the byte c begins.
size_t Cp932Length(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC) ? 2 : 1; }

// The locale's character set as iconv names it; UTF-8 in the C locale.
const char* TextCodeset() {
  const char* codeset = nl_langinfo(CODESET);
  if (!codeset || std::strcmp(codeset, "ANSI_X3.4-1968") == 0) return "UTF-8";
  return codeset;
}

}  // namespace

std::string FromUtf8(const std::string& utf8) {
  const char* codeset = TextCodeset();
  if (std::strcmp(codeset, "UTF-8") == 0) return utf8;
  return Convert(codeset, "UTF-8", utf8, Utf8Length);
}

std::string FromProgramText(const std::string& cp932) {
  return Convert(TextCodeset(), "CP932", cp932, Cp932Length);
}

// ---------------------------------------------------------------------------
// Date and time settings of the current locale

namespace {

// Turns a strftime-style format into tokens; false when it holds a
// conversion the tokens cannot carry (names of days and months, eras,
// alternative digits, zones...). `depth` bounds the expansion of %r (a
// locale whose 12-hour format names itself).
bool ParseStrftime(const char* fmt, std::vector<DateTimeToken>& tokens, int depth = 0) {
  using K = DateTimeToken;
  if (!fmt) return true;
  const char* p = fmt;
  while (*p) {
    if (*p != '%') {
      const char* start = p;
      while (*p && *p != '%') ++p;
      AddLiteral(tokens, std::string(start, size_t(p - start)));
      continue;
    }
    ++p;
    // Flags and a field width; "-" and "_" ask for no zero padding.
    bool unpadded = false;
    while (*p == '_' || *p == '-' || *p == '0' || *p == '^' || *p == '#') {
      if (*p == '_' || *p == '-') unpadded = true;
      ++p;
    }
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == 'E' || *p == 'O') return false;  // eras, alternative digits
    const int two = unpadded ? 1 : 2;
    const char c = *p;
    if (!c) break;
    ++p;
    switch (c) {
      case 'Y': case 'y': AddField(tokens, K::kYear, 4); break;
      case 'm': AddField(tokens, K::kMonth, two); break;
      case 'd': AddField(tokens, K::kDay, two); break;
      case 'e': AddField(tokens, K::kDay, 1); break;
      case 'H': AddField(tokens, K::kHour24, two); break;
      case 'k': AddField(tokens, K::kHour24, 1); break;
      case 'I': AddField(tokens, K::kHour12, two); break;
      case 'l': AddField(tokens, K::kHour12, 1); break;
      case 'M': AddField(tokens, K::kMinute, 2); break;
      case 'S': AddField(tokens, K::kSecond, 2); break;
      case 'p': case 'P': AddField(tokens, K::kAmPm, 0); break;
      case 'D': ParseStrftime("%m/%d/%Y", tokens, depth); break;
      case 'F': ParseStrftime("%Y-%m-%d", tokens, depth); break;
      case 'T': ParseStrftime("%H:%M:%S", tokens, depth); break;
      case 'R': ParseStrftime("%H:%M", tokens, depth); break;
      case 'r':
        if (depth < 2 && !ParseStrftime(nl_langinfo(T_FMT_AMPM), tokens, depth + 1)) return false;
        break;
      case '%': AddLiteral(tokens, "%"); break;
      case 'n': AddLiteral(tokens, "\n"); break;
      case 't': AddLiteral(tokens, "\t"); break;
      default: return false;  // names of days and months, zones...
    }
  }
  return true;
}

// `fmt` with every plain two-digit year (%y, also inside %D) made a
// four-digit one.
std::string WidenYear(const char* fmt) {
  std::string out;
  for (const char* p = fmt; *p; ++p) {
    if (*p != '%' || !p[1]) {
      out += *p;
      continue;
    }
    if (p[1] == 'y') {
      out += "%Y";
    } else if (p[1] == 'D') {
      out += "%m/%d/%Y";
    } else {
      out += *p;
      out += p[1];
    }
    ++p;
  }
  return out;
}

// The tokens of a locale format: its own tokens when it holds digits and
// literals only, else one token that hands the (widened) format to the system.
std::vector<DateTimeToken> FormatTokens(const char* fmt, DateTimeToken::Kind system) {
  std::vector<DateTimeToken> tokens;
  if (ParseStrftime(fmt, tokens)) return tokens;
  DateTimeToken t;
  t.kind = system;
  t.text = WidenYear(fmt);
  return {t};
}

// Fills the zone fields of the local time `tm` (date, time, days filled in;
// month 1 to 12).
// The offset found last is tried first: one localtime_r that gives back the
// same fields confirms it, which costs far less than mktime.
void ZoneAtLocalTime(struct tm& tm) {
  static long lastOffset = 0;
  const long long days = DaysSinceYearOne(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) -
                         DaysSinceYearOne(1970, 1, 1);
  const long long asUtc = days * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
  const time_t guess = time_t(asUtc - lastOffset);
  struct tm zoned;
  if (localtime_r(&guess, &zoned) && zoned.tm_year == tm.tm_year && zoned.tm_yday == tm.tm_yday &&
      zoned.tm_hour == tm.tm_hour && zoned.tm_min == tm.tm_min) {
    tm.tm_isdst = zoned.tm_isdst;
    tm.tm_gmtoff = zoned.tm_gmtoff;
    tm.tm_zone = zoned.tm_zone;
    return;
  }
  zoned = tm;
  if (mktime(&zoned) == time_t(-1)) return;
  tm.tm_isdst = zoned.tm_isdst;
  tm.tm_gmtoff = zoned.tm_gmtoff;
  tm.tm_zone = zoned.tm_zone;
  lastOffset = zoned.tm_gmtoff;
}

std::string StrftimeText(const std::string& pattern, const CalendarTime& c) {
  struct tm tm;
  std::memset(&tm, 0, sizeof tm);
  tm.tm_year = c.year - 1900;
  tm.tm_mon = c.month - 1;
  tm.tm_mday = c.day;
  tm.tm_hour = c.hour;
  tm.tm_min = c.minute;
  tm.tm_sec = c.second;
  tm.tm_isdst = -1;
  if (c.month >= 1 && c.month <= 12) {
    tm.tm_wday = WeekDay(c.year, c.month, c.day);
    tm.tm_yday = int(DaysSinceYearOne(c.year, c.month, c.day) - DaysSinceYearOne(c.year, 1, 1));
    // The zone's offset and name at that local time, for %z and %Z.
    if (pattern.find_first_of("zZ") != std::string::npos) ZoneAtLocalTime(tm);
  }
  char buf[256];
  const size_t n = strftime(buf, sizeof buf, pattern.c_str(), &tm);
  return std::string(buf, n);
}

}  // namespace

DateTimeFormat LocaleDateTimeFormat() {
  DateTimeFormat f;
  f.date = FormatTokens(nl_langinfo(D_FMT), DateTimeToken::kSystemDate);
  f.time = FormatTokens(nl_langinfo(T_FMT), DateTimeToken::kSystemTime);
  f.amText = nl_langinfo(AM_STR);
  f.pmText = nl_langinfo(PM_STR);
  return f;
}

std::string SystemDateText(const std::string& pattern, const CalendarTime& c) { return StrftimeText(pattern, c); }
std::string SystemTimeText(const std::string& pattern, const CalendarTime& c) { return StrftimeText(pattern, c); }

// ---------------------------------------------------------------------------
// Files, program and shell

namespace {

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= size_t(n);
  }
  return true;
}

// The name the replacement file has in its folder while it has one, for the
// handler of SIGINT and SIGTERM, which removes it before the process ends.
char liveName[PATH_MAX];
volatile sig_atomic_t liveNamed = 0;

void SetLiveName(const std::string& name) {
  liveNamed = 0;
  if (name.size() >= sizeof liveName) return;
  std::memcpy(liveName, name.c_str(), name.size() + 1);
  liveNamed = 1;
}

void ClearLiveName() { liveNamed = 0; }

extern "C" void RemoveLiveFileAndEnd(int sig) {
  if (liveNamed) unlink(liveName);
  raise(sig);  // the default action again (SA_RESETHAND): the process ends by the signal
}

// Once: a file-size limit ends in an error, not in the death of the program;
// SIGINT and SIGTERM remove the named replacement file first (a signal the
// starter ignores stays ignored).
void PrepareSignals() {
  static const bool prepared = [] {
    signal(SIGXFSZ, SIG_IGN);
    for (const int sig : {SIGINT, SIGTERM}) {
      struct sigaction old;
      if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
      struct sigaction sa;
      std::memset(&sa, 0, sizeof sa);
      sa.sa_handler = RemoveLiveFileAndEnd;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESETHAND | SA_NODEFER;
      sigaction(sig, &sa, nullptr);
    }
    return true;
  }();
  (void)prepared;
}

std::string FolderOf(const std::string& path) {
  const size_t cut = NameStart(path);
  return cut == 0 ? std::string(".") : path.substr(0, cut);
}

}  // namespace

bool namedReplacementsOnly = false;

int CreateReplacement(const std::string& target, const std::string& tempName, ReplacementFile& file) {
  PrepareSignals();
  struct stat old;
  const bool keepMode = stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);

  // A nameless file is given its name through /proc/self/fd (AT_EMPTY_PATH
  // needs a privilege); without /proc it is named from the start.
  static const bool canName = access("/proc/self/fd", F_OK) == 0;
  int fd = -1;
  if (canName && !namedReplacementsOnly) {
    fd = open(FolderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    // A file system (or kernel) without nameless files: a named one instead.
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
  }
  if (fd < 0) {
    SetLiveName(tempName);
    fd = open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      const int error = errno;
      ClearLiveName();
      return error;
    }
    file.tempName = tempName;
  }
  file.handle = fd;
  if (keepMode && fchmod(fd, old.st_mode & 07777) != 0) {
    const int error = errno;
    DiscardReplacement(file);
    return error;
  }
  return 0;
}

int WriteReplacement(ReplacementFile& file, const char* data, size_t size) {
  return WriteAll(int(file.handle), data, size) ? 0 : errno;
}

int FlushReplacement(ReplacementFile& file) { return fsync(int(file.handle)) == 0 ? 0 : errno; }

int CommitReplacement(ReplacementFile& file, const std::string& tempName, const std::string& target) {
  const int fd = int(file.handle);
  if (file.tempName.empty()) {
    SetLiveName(tempName);
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, tempName.c_str(), AT_SYMLINK_FOLLOW) != 0 &&
        (errno == EEXIST || linkat(fd, "", AT_FDCWD, tempName.c_str(), AT_EMPTY_PATH) != 0)) {
      const int error = errno;
      ClearLiveName();
      return error;
    }
    file.tempName = tempName;
  }
  file.handle = -1;
  if (close(fd) != 0) return errno;
  if (rename(file.tempName.c_str(), target.c_str()) != 0) return errno;
  ClearLiveName();
  file.tempName.clear();

  // Make the rename itself durable; a folder that cannot be synced does not
  // undo a replacement that has already happened.
  const int dirFd = open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return 0;
}

void DiscardReplacement(ReplacementFile& file) noexcept {
  if (file.handle >= 0) close(int(file.handle));
  file.handle = -1;
  if (!file.tempName.empty()) {
    unlink(file.tempName.c_str());
    ClearLiveName();
    file.tempName.clear();
  }
}

bool IsNameTakenError(int error) { return error == EEXIST; }

unsigned long CurrentProcessId() { return static_cast<unsigned long>(getpid()); }

void OpenDocument(uintptr_t /*owner*/, const std::string& document) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return;
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string program = "xdg-open";
  std::string arg = document;
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid;
  posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
}

void WriteDiagnostic(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void ShowErrorReport(const std::string& caption, const std::string& text) {
  const std::string line = caption + ": " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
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

uint64_t MonotonicMilliseconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

namespace {

bool ProgressTerminal() {
  static const bool terminal = isatty(STDERR_FILENO) == 1;
  return terminal;
}
bool progressShown = false;

// `text` as it may stand on a terminal line: a control byte, which could
// move the cursor or start an escape sequence, is shown as '?'.
std::string TerminalText(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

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
  const std::string head = TerminalText(lead) + "  ";
  const size_t headColumns = TextColumns(head);
  std::string line = "\r" + head;
  if (headColumns + 1 < width) line += TailFitting(TerminalText(folder), width - 1 - headColumns);
  line += "\x1b[K";
  WriteAll(STDERR_FILENO, line.data(), line.size());
  progressShown = true;
}

void EndProgress(uintptr_t /*window*/) {
  if (!progressShown) return;
  progressShown = false;
  static const char erase[] = "\r\x1b[K";
  WriteAll(STDERR_FILENO, erase, sizeof erase - 1);
}

namespace {
volatile sig_atomic_t stopSignal = 0;
void NoteStopRequest(int signal) { stopSignal = signal; }
}  // namespace

const int kStoppedExitStatus = 130;

void CatchStopRequests() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = NoteStopRequest;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM}) {
    // A signal the starter ignores (a job started with nohup) stays ignored.
    struct sigaction old;
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

bool StopRequested() { return stopSignal != 0; }

// ---------------------------------------------------------------------------
// Resources

bool LoadProgramResource(const std::string& name, std::string& bytes) {
  return FindEmbeddedResource(name, bytes);
}

}  // namespace platform
