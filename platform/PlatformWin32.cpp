// The seam over Win32. Texts are in the ANSI code page; every call names its
// ANSI form explicitly.
#include "Platform.h"
#include "EmbeddedResources.h"

#include <windows.h>
#include <shellapi.h>

#include <cstring>
#include <cwchar>
#include <map>

namespace platform {

const char* const kPathDelimiters = "\\:";

namespace {

FILETIME ToFILETIME(const FileTime& ft) {
  FILETIME r;
  r.dwLowDateTime = ft.dwLowDateTime;
  r.dwHighDateTime = ft.dwHighDateTime;
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// Time

bool FileTimeToLocalCalendar(const FileTime& utc, CalendarTime& local) {
  // From 2^63 ticks on there is no calendar date; the local conversion would
  // wrap such a time around to 1601 instead of failing.
  if (utc.dwHighDateTime & 0x80000000u) return false;
  const FILETIME ft = ToFILETIME(utc);
  SYSTEMTIME universal, st;
  if (!FileTimeToSystemTime(&ft, &universal)) return false;
  // The zone's rules applied at the file's own date (daylight saving time or
  // not), not the offset in force today as FileTimeToLocalFileTime would. The
  // rules are read once: the zone of a process is fixed when it starts, and
  // reading them for every file would cost more than the conversion.
  static const struct Zone {
    TIME_ZONE_INFORMATION info{};
    bool known = GetTimeZoneInformation(&info) != TIME_ZONE_ID_INVALID;
  } zone;
  if (!SystemTimeToTzSpecificLocalTime(zone.known ? &zone.info : nullptr, &universal, &st)) return false;
  local = CalendarTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond,
                       st.wMilliseconds};
  return true;
}

CalendarTime LocalNow() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return CalendarTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond,
                      st.wMilliseconds};
}

// ---------------------------------------------------------------------------
// Text in the ANSI code page

namespace {
// Lead bytes of the ANSI code page, which does not change while the program
// runs.
struct LeadBytes {
  bool lead[256];
  LeadBytes() {
    for (int c = 0; c < 256; ++c) lead[c] = IsDBCSLeadByte(BYTE(c)) != FALSE;
  }
};
const LeadBytes& Leads() {
  static const LeadBytes table;
  return table;
}
}  // namespace

void AdoptUserLocale() {}

size_t CharSize(const char* s, size_t n) {
  if (n >= 2 && s[1] != '\0' && Leads().lead[static_cast<unsigned char>(s[0])]) return 2;
  return 1;
}

size_t ValidCharSize(const char* s, size_t n) {
  if (!Leads().lead[static_cast<unsigned char>(s[0])]) return 1;
  return n >= 2 && s[1] != '\0' ? 2 : 0;
}

void UpperCaseInPlace(char* s, size_t n) {
  while (n > 0) {
    const DWORD chunk = n > 0x40000000 ? 0x40000000 : DWORD(n);
    CharUpperBuffA(s, chunk);
    s += chunk;
    n -= chunk;
  }
}

std::string FromUtf8(const std::string& utf8) {
  if (utf8.empty()) return std::string();
  const int wlen = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  if (wlen <= 0) return std::string();
  std::wstring wide(size_t(wlen), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &wide[0], wlen);
  // No best-fit look-alikes: what the code page cannot carry becomes '?'.
  const DWORD flags = WC_NO_BEST_FIT_CHARS;
  const int len = WideCharToMultiByte(CP_ACP, flags, wide.data(), wlen, nullptr, 0, "?", nullptr);
  if (len <= 0) return std::string();
  std::string out(size_t(len), '\0');
  WideCharToMultiByte(CP_ACP, flags, wide.data(), wlen, &out[0], len, "?", nullptr);
  return out;
}

std::string FromProgramText(const std::string& cp932) { return cp932; }

// ---------------------------------------------------------------------------
// Date and time settings of the thread's locale

namespace {

std::string LocaleText(LCID lcid, LCTYPE type) {
  char buf[128];
  const int n = GetLocaleInfoA(lcid, type, buf, sizeof buf);
  return n > 0 ? std::string(buf) : std::string();
}

// The short date pattern: runs of d, M, y and g are fields, text in single
// quotes ('' being a quote) and every other character is literal. A pattern
// with names of days or months (ddd, MMM and longer) or an era (g) is handed
// to the system whole.
std::vector<DateTimeToken> ParseShortDate(const std::string& pattern) {
  using K = DateTimeToken;
  std::vector<DateTimeToken> tokens;
  const char* p = pattern.c_str();
  const char* end = p + pattern.size();
  while (p < end) {
    const char c = *p;
    if (c == '\'') {
      std::string text;
      ++p;
      while (p < end) {
        if (*p == '\'') {
          if (p + 1 < end && p[1] == '\'') {
            text += '\'';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        const size_t size = CharSize(p, size_t(end - p));
        text.append(p, size);
        p += size;
      }
      AddLiteral(tokens, text);
      continue;
    }
    if (c == 'd' || c == 'M' || c == 'y' || c == 'g') {
      size_t run = 0;
      while (p < end && *p == c) ++run, ++p;
      if (c == 'g' || (c != 'y' && run > 2)) {
        DateTimeToken system;
        system.kind = K::kSystemDate;
        system.text = pattern;
        return {system};
      }
      switch (c) {
        case 'd': AddField(tokens, K::kDay, int(run)); break;
        case 'M': AddField(tokens, K::kMonth, int(run)); break;
        default: AddField(tokens, K::kYear, run <= 2 ? 2 : 4); break;
      }
      continue;
    }
    const size_t size = CharSize(p, size_t(end - p));
    AddLiteral(tokens, std::string(p, size));
    p += size;
  }
  return tokens;
}

}  // namespace

DateTimeFormat LocaleDateTimeFormat() {
  using K = DateTimeToken;
  const LCID lcid = GetThreadLocale();
  DateTimeFormat f;
  f.date = ParseShortDate(LocaleText(lcid, LOCALE_SSHORTDATE));

  const bool clock24 = LocaleText(lcid, LOCALE_ITIME) != "0";
  const int hourDigits = LocaleText(lcid, LOCALE_ITLZERO) == "1" ? 2 : 1;
  const std::string separator = LocaleText(lcid, LOCALE_STIME);
  f.amText = LocaleText(lcid, LOCALE_S1159);
  f.pmText = LocaleText(lcid, LOCALE_S2359);
  const bool marker = !clock24 && !(f.amText.empty() && f.pmText.empty());
  const bool markerFirst = LocaleText(lcid, LOCALE_ITIMEMARKPOSN) == "1";

  if (marker && markerFirst) {
    AddField(f.time, K::kAmPm, 0);
    AddLiteral(f.time, " ");
  }
  AddField(f.time, clock24 ? K::kHour24 : K::kHour12, hourDigits);
  AddLiteral(f.time, separator);
  AddField(f.time, K::kMinute, 2);
  AddLiteral(f.time, separator);
  AddField(f.time, K::kSecond, 2);
  if (marker && !markerFirst) {
    AddLiteral(f.time, " ");
    AddField(f.time, K::kAmPm, 0);
  }
  return f;
}

namespace {
SYSTEMTIME SystemTimeOf(const CalendarTime& c) {
  SYSTEMTIME st = {};
  st.wYear = WORD(c.year);
  st.wMonth = WORD(c.month);
  st.wDay = WORD(c.day);
  st.wHour = WORD(c.hour);
  st.wMinute = WORD(c.minute);
  st.wSecond = WORD(c.second);
  // The day of the week the names need, from the date itself.
  if (c.month >= 1 && c.month <= 12) st.wDayOfWeek = WORD(WeekDay(c.year, c.month, c.day));
  return st;
}
}  // namespace

std::string SystemDateText(const std::string& pattern, const CalendarTime& c) {
  const SYSTEMTIME st = SystemTimeOf(c);
  char buf[256];
  const int n = GetDateFormatA(GetThreadLocale(), 0, &st, pattern.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, size_t(n - 1)) : std::string();
}

std::string SystemTimeText(const std::string& pattern, const CalendarTime& c) {
  const SYSTEMTIME st = SystemTimeOf(c);
  char buf[256];
  const int n = GetTimeFormatA(GetThreadLocale(), 0, &st, pattern.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, size_t(n - 1)) : std::string();
}

// ---------------------------------------------------------------------------
// Files, program and shell

namespace {

// Marks the open file for deletion when its last handle closes (also when
// the process is killed), or takes the mark back.
bool SetDeletePending(HANDLE h, bool pending) {
  FILE_DISPOSITION_INFO info;
  info.DeleteFile = pending ? TRUE : FALSE;
  return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != FALSE;
}

}  // namespace

int CreateReplacement(const std::string& target, const std::string& tempName, ReplacementFile& file) {
  (void)target;
  // DELETE access and delete sharing: the file can be marked for deletion
  // and later moved while it is open.
  const HANDLE h = CreateFileA(tempName.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return int(GetLastError());
  file.handle = reinterpret_cast<intptr_t>(h);
  file.tempName = tempName;
  // Until it is committed, the file goes with its handle: a killed process
  // leaves nothing behind.
  if (!SetDeletePending(h, true)) {
    const int error = int(GetLastError());
    DiscardReplacement(file);
    return error;
  }
  return 0;
}

int WriteReplacement(ReplacementFile& file, const char* data, size_t size) {
  const HANDLE h = reinterpret_cast<HANDLE>(file.handle);
  while (size > 0) {
    const DWORD chunk = size > 0x10000000 ? 0x10000000 : DWORD(size);
    DWORD written = 0;
    if (!WriteFile(h, data, chunk, &written, nullptr)) return int(GetLastError());
    if (written == 0) return ERROR_WRITE_FAULT;
    data += written;
    size -= written;
  }
  return 0;
}

int FlushReplacement(ReplacementFile& file) {
  return FlushFileBuffers(reinterpret_cast<HANDLE>(file.handle)) ? 0 : int(GetLastError());
}

int CommitReplacement(ReplacementFile& file, const std::string& /*tempName*/, const std::string& target) {
  const HANDLE h = reinterpret_cast<HANDLE>(file.handle);
  if (!SetDeletePending(h, false)) return int(GetLastError());
  // A target that another program holds open without sharing makes the move
  // fail (ERROR_ACCESS_DENIED), and the old file stays as it was.
  if (!MoveFileExA(file.tempName.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const int error = int(GetLastError());
    SetDeletePending(h, true);
    return error;
  }
  file.tempName.clear();
  file.handle = -1;
  CloseHandle(h);
  return 0;
}

void DiscardReplacement(ReplacementFile& file) noexcept {
  if (file.handle != -1) {
    const HANDLE h = reinterpret_cast<HANDLE>(file.handle);
    SetDeletePending(h, true);
    CloseHandle(h);
    file.handle = -1;
  }
  if (!file.tempName.empty()) {
    DeleteFileA(file.tempName.c_str());  // where the mark could not be set
    file.tempName.clear();
  }
}

bool IsNameTakenError(int error) { return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS; }

unsigned long CurrentProcessId() { return GetCurrentProcessId(); }

void OpenDocument(uintptr_t owner, const std::string& document) {
  ShellExecuteA(reinterpret_cast<HWND>(owner), "open", document.c_str(), nullptr, nullptr, SW_SHOW);
}

void WriteDiagnostic(const std::string& line) { OutputDebugStringA((line + "\n").c_str()); }

void ShowErrorReport(const std::string& caption, const std::string& text) {
  // A quit request already made would close the box at once: hold it back
  // while the box is up and make it again afterwards.
  MSG quit;
  const bool quitPending = PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
  MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
  if (quitPending) PostQuitMessage(int(quit.wParam));
}

// ---------------------------------------------------------------------------
// Windows and the message queue

namespace {

const char kWindowClass[] = "TFennoryWindow";
// Window extra bytes: the font the window shows, the font it created and
// deletes when it goes, and the control that shows the progress.
constexpr int kFontSlot = 0;
constexpr int kOwnedFontSlot = sizeof(LONG_PTR);
constexpr int kProgressSlot = 2 * sizeof(LONG_PTR);

bool stopRequested = false;

LRESULT CALLBACK TopWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_SETFONT:
      SetWindowLongPtrA(hwnd, kFontSlot, LONG_PTR(wParam));
      if (LOWORD(lParam)) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return LRESULT(GetWindowLongPtrA(hwnd, kFontSlot));
    case WM_CTLCOLORSTATIC:
      SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_BTNFACE));
      SetTextColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOWTEXT));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    case WM_KEYDOWN:
      if (wParam == VK_ESCAPE) {
        PostMessageA(hwnd, WM_CLOSE, 0, 0);
        return 0;
      }
      break;
    case WM_CLOSE:
      // The run in progress stops at its next step; the window goes at once.
      stopRequested = true;
      break;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      if (const LONG_PTR owned = SetWindowLongPtrA(hwnd, kOwnedFontSlot, 0)) {
        SetWindowLongPtrA(hwnd, kFontSlot, 0);
        DeleteObject(reinterpret_cast<HFONT>(owned));
      }
      break;
    default:
      break;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

bool RegisterTopWindowClass(HINSTANCE instance) {
  static const bool registered = [instance] {
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = TopWindowProc;
    wc.cbWndExtra = 3 * sizeof(LONG_PTR);
    wc.hInstance = instance;
    wc.hIcon = LoadIconA(instance, "MAINICON");
    if (!wc.hIcon) wc.hIcon = LoadIconA(nullptr, MAKEINTRESOURCEA(32512));  // IDI_APPLICATION
    wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));              // IDC_ARROW
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kWindowClass;
    return RegisterClassExA(&wc) != 0;
  }();
  return registered;
}

// The application window: never seen itself (no size), it owns the
// program's top-level windows and carries the task-bar button under the
// application's title, as an owned window has no button of its own.
const char kApplicationClass[] = "TFennoryApplication";
std::string applicationTitle;
HWND applicationWindow = nullptr;

HWND ApplicationWindow(HINSTANCE instance) {
  if (applicationWindow && IsWindow(applicationWindow)) return applicationWindow;
  static const bool registered = [instance] {
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = instance;
    wc.hIcon = LoadIconA(instance, "MAINICON");
    if (!wc.hIcon) wc.hIcon = LoadIconA(nullptr, MAKEINTRESOURCEA(32512));  // IDI_APPLICATION
    wc.lpszClassName = kApplicationClass;
    return RegisterClassExA(&wc) != 0;
  }();
  if (!registered) return nullptr;
  applicationWindow = CreateWindowExA(0, kApplicationClass, applicationTitle.c_str(),
                                      WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX,
                                      GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2,
                                      0, 0, nullptr, nullptr, instance, nullptr);
  return applicationWindow;
}

}  // namespace

void SetApplicationTitle(const std::string& title) {
  applicationTitle = title;
  if (applicationWindow && IsWindow(applicationWindow)) SetWindowTextA(applicationWindow, title.c_str());
}

uintptr_t CreateTopWindow(const WindowStyle& style) {
  const HINSTANCE instance = GetModuleHandleA(nullptr);
  if (!RegisterTopWindowClass(instance)) return 0;
  const HWND owner = ApplicationWindow(instance);

  int dpi = 96;
  if (const HDC screen = GetDC(nullptr)) {
    dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    if (dpi <= 0) dpi = 96;
  }

  DWORD ws, exStyle;
  if (style.dialogFrame) {
    ws = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    exStyle = WS_EX_DLGMODALFRAME;
  } else {
    ws = WS_OVERLAPPEDWINDOW;
    exStyle = 0;
  }
  RECT rc = {0, 0, MulDiv(style.clientWidth, dpi, 96), MulDiv(style.clientHeight, dpi, 96)};
  AdjustWindowRectEx(&rc, ws, FALSE, exStyle);
  const int width = rc.right - rc.left;
  const int height = rc.bottom - rc.top;
  int x = style.left, y = style.top;
  if (style.centred) {
    x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  }

  const HWND hwnd = CreateWindowExA(exStyle, kWindowClass, style.caption.c_str(), ws, x, y, width,
                                    height, owner, nullptr, instance, nullptr);
  if (!hwnd) return 0;

  if (style.fontHeight != 0 || !style.fontName.empty()) {
    const HFONT font = CreateFontA(MulDiv(style.fontHeight, dpi, 96), 0, 0, 0, FW_NORMAL, FALSE,
                                   FALSE, FALSE, DWORD(style.fontCharset), OUT_DEFAULT_PRECIS,
                                   CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                   DEFAULT_PITCH | FF_DONTCARE, style.fontName.c_str());
    if (font) {
      SetWindowLongPtrA(hwnd, kOwnedFontSlot, reinterpret_cast<LONG_PTR>(font));
      SendMessageA(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
  }
  return reinterpret_cast<uintptr_t>(hwnd);
}

void ShowTopWindow(uintptr_t window) {
  const HWND hwnd = reinterpret_cast<HWND>(window);
  // The task-bar button comes with the first window shown.
  if (const HWND owner = GetWindow(hwnd, GW_OWNER)) {
    if (owner == applicationWindow && !IsWindowVisible(owner)) ShowWindow(owner, SW_SHOWNOACTIVATE);
  }
  ShowWindow(hwnd, SW_SHOW);
  UpdateWindow(hwnd);
}

void DestroyTopWindow(uintptr_t window) {
  const HWND hwnd = reinterpret_cast<HWND>(window);
  if (hwnd && IsWindow(hwnd)) DestroyWindow(hwnd);
}

void PostQuit() { PostQuitMessage(0); }

uint64_t MonotonicMilliseconds() { return GetTickCount64(); }

void ShowProgress(uintptr_t window, const std::string& lead, const std::string& folder) {
  const HWND hwnd = reinterpret_cast<HWND>(window);
  if (!hwnd || !IsWindow(hwnd)) return;
  // One static control fills the client area; its path ellipsis keeps the
  // lead and the last folder name and shortens what lies between.
  HWND text = reinterpret_cast<HWND>(GetWindowLongPtrA(hwnd, kProgressSlot));
  if (!text) {
    RECT client;
    GetClientRect(hwnd, &client);
    int dpi = 96;
    if (const HDC dc = GetDC(hwnd)) {
      dpi = GetDeviceCaps(dc, LOGPIXELSX);
      ReleaseDC(hwnd, dc);
    }
    const int margin = MulDiv(6, dpi, 96);
    text = CreateWindowExA(0, "STATIC", "",
                           WS_CHILD | WS_VISIBLE | SS_LEFT | SS_CENTERIMAGE | SS_PATHELLIPSIS | SS_NOPREFIX,
                           margin, 0, client.right - 2 * margin, client.bottom, hwnd, nullptr,
                           GetModuleHandleA(nullptr), nullptr);
    if (!text) return;
    SetWindowLongPtrA(hwnd, kProgressSlot, reinterpret_cast<LONG_PTR>(text));
    SendMessageA(text, WM_SETFONT, WPARAM(GetWindowLongPtrA(hwnd, kFontSlot)), FALSE);
  }
  const std::string line = lead + "  " + folder;
  SetWindowTextA(text, line.c_str());
  if (!IsWindowVisible(hwnd)) {
    ShowWindow(hwnd, SW_SHOW);
    SetForegroundWindow(hwnd);
  }
  UpdateWindow(hwnd);
}

void EndProgress(uintptr_t /*window*/) {}

const int kStoppedExitStatus = 1;

void CatchStopRequests() {}

bool StopRequested() { return stopRequested; }

void RunMessageLoop() {
  MSG msg;
  for (;;) {
    const BOOL r = GetMessageA(&msg, nullptr, 0, 0);
    if (r == 0 || r == -1) return;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

void ProcessPendingMessages() {
  // Runs before every entry of a walk; a look at the queue costs more than
  // the entry itself, so look only when some time has passed.
  static bool looked = false;
  static ULONGLONG lastLook = 0;
  const ULONGLONG now = GetTickCount64();
  if (looked && now - lastLook < 10) return;
  looked = true;
  lastLook = now;

  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // The main loop must still meet the quit request.
      PostQuitMessage(int(msg.wParam));
      return;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// ---------------------------------------------------------------------------
// Resources

bool LoadProgramResource(const std::string& name, std::string& bytes) {
  const HRSRC found = FindResourceA(nullptr, name.c_str(), MAKEINTRESOURCEA(10));  // RT_RCDATA
  const HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (data) {
    bytes.assign(static_cast<const char*>(data), SizeofResource(nullptr, found));
    return true;
  }
  return FindEmbeddedResource(name, bytes);
}

}  // namespace platform
