// The desktop over Win32: the shell, the debugger's output, message boxes,
// the program's windows with the application window that carries its
// task-bar button, and the message loop.
#include "platform/Desktop.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/Folder.h"
#include "platform/Text.h"
#include "platform/detail/WideTextWin32.h"

namespace platform {

namespace {

// A text in the ANSI code page as the wide text it stands for (empty when it
// holds a byte sequence the code page does not have).
std::wstring WideText(const std::string& text) {
  std::wstring wide;
  detail::WideFromAnsi(text, wide);
  return wide;
}

// The full path of `name` from the current directory, as the system spells
// it; empty when it cannot be told.
std::wstring WideFullPath(const std::wstring& name) {
  const DWORD n = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (n == 0) return std::wstring();
  std::wstring full(n, L'\0');
  const DWORD m = GetFullPathNameW(name.c_str(), n, &full[0], nullptr);
  if (m == 0 || m >= n) return std::wstring();
  full.resize(m);
  return full;
}

// The path the shell is given for `document`. A full path made from the
// current directory in the code page (FullPathName) has lost each character
// the code page lacks ('?') or holds a look-alike in its place, and may name
// no file or another one: such a path becomes the wide full path of the name
// from the current directory, which names the document itself.
std::wstring ShellPath(const std::string& document) {
  const size_t nameStart = NameStart(document);
  const std::string name = document.substr(nameStart);
  if (nameStart != 0 && !name.empty() && FullPathName(name) == document) {
    const std::wstring full = WideFullPath(WideText(name));
    if (!full.empty()) return full;
  }
  return WideText(document);
}

}  // namespace

void OpenDocument(uintptr_t owner, const std::string& document) {
  const std::wstring path = ShellPath(document);
  if (path.empty()) return;
  ShellExecuteW(reinterpret_cast<HWND>(owner), L"open", path.c_str(), nullptr, nullptr, SW_SHOW);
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
// deletes when it goes, the control that shows the progress, the pixels
// per inch the window is laid out for, and its font's height at 96 of them.
constexpr int kFontSlot = 0;
constexpr int kOwnedFontSlot = sizeof(LONG_PTR);
constexpr int kProgressSlot = 2 * sizeof(LONG_PTR);
constexpr int kDpiSlot = 3 * sizeof(LONG_PTR);
constexpr int kFontHeightSlot = 4 * sizeof(LONG_PTR);
constexpr int kWindowSlots = 5;

// Not declared by every MinGW-w64: the monitor's pixels per inch changed
// (Windows 8.1 and later; HIWORD(wParam) the new value, lParam the
// suggested window rectangle).
constexpr UINT kDpiChanged = 0x02E0;

bool stopRequested = false;
// Set while a save holds back the end of the session; sessionEnded once
// the system said the session ends.
bool sessionEndHeld = false;
bool sessionEnded = false;

HWND applicationWindow = nullptr;

BOOL CALLBACK HideOwnedWindow(HWND hwnd, LPARAM owner) {
  if (GetWindow(hwnd, GW_OWNER) == reinterpret_cast<HWND>(owner)) ShowWindow(hwnd, SW_HIDE);
  return TRUE;
}

// A person (or the system) asked the program to stop: the run in progress
// stops at its next step, and every window of the program leaves the screen
// now, even where taking it down waits (on a library the system loads for
// it, say).
void RequestStop() {
  stopRequested = true;
  if (applicationWindow && IsWindow(applicationWindow)) {
    EnumThreadWindows(GetCurrentThreadId(), HideOwnedWindow, reinterpret_cast<LPARAM>(applicationWindow));
    ShowWindow(applicationWindow, SW_HIDE);
  }
}

// The program's windows go (the application window takes its own with it),
// which ends the message loop.
void DestroyProgramWindows() {
  if (applicationWindow && IsWindow(applicationWindow)) DestroyWindow(applicationWindow);
}

// What the system's end of the session means to the program, wherever it
// is told: a query is answered yes (no save holds it back: the save shows
// its reason instead); once the session ends, a run stops as at a close and
// the program goes, unless a save holds the end back, which then comes when
// the save is done (ReleaseSessionEnd). Returns whether `msg` was one.
bool SessionMessage(UINT msg, WPARAM wParam, LRESULT& result) {
  if (msg == WM_QUERYENDSESSION) {
    result = TRUE;
    return true;
  }
  if (msg != WM_ENDSESSION) return false;
  result = 0;
  if (!wParam) return true;  // another program kept the session going
  sessionEnded = true;
  if (!sessionEndHeld) {
    RequestStop();
    DestroyProgramWindows();
  }
  return true;
}

// The font `like` with the height `height96` (at 96 pixels per inch) made
// for `dpi` pixels per inch.
HFONT ScaledFont(HFONT like, int height96, int dpi) {
  LOGFONTA font;
  if (!like || GetObjectA(like, sizeof font, &font) != sizeof font) return nullptr;
  font.lfHeight = MulDiv(height96, dpi, 96);
  font.lfWidth = 0;
  return CreateFontIndirectA(&font);
}

// The progress control's place: the client area less a margin each side.
void PlaceProgressText(HWND hwnd) {
  const HWND text = reinterpret_cast<HWND>(GetWindowLongPtrA(hwnd, kProgressSlot));
  if (!text) return;
  RECT client;
  GetClientRect(hwnd, &client);
  const int margin = MulDiv(6, int(GetWindowLongPtrA(hwnd, kDpiSlot)), 96);
  MoveWindow(text, margin, 0, client.right - 2 * margin, client.bottom, TRUE);
}

// The window moved to a monitor of other pixels per inch: its size (as the
// system suggests) and its font follow.
void FollowDpi(HWND hwnd, int dpi, const RECT& suggested) {
  SetWindowLongPtrA(hwnd, kDpiSlot, dpi);
  const HFONT current = reinterpret_cast<HFONT>(GetWindowLongPtrA(hwnd, kFontSlot));
  if (const HFONT owned = reinterpret_cast<HFONT>(GetWindowLongPtrA(hwnd, kOwnedFontSlot))) {
    if (const HFONT font = ScaledFont(current, int(GetWindowLongPtrA(hwnd, kFontHeightSlot)), dpi)) {
      SetWindowLongPtrA(hwnd, kOwnedFontSlot, reinterpret_cast<LONG_PTR>(font));
      SendMessageA(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
      if (const HWND text = reinterpret_cast<HWND>(GetWindowLongPtrA(hwnd, kProgressSlot)))
        SendMessageA(text, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
      DeleteObject(owned);
    }
  }
  SetWindowPos(hwnd, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CALLBACK TopWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result;
  if (SessionMessage(msg, wParam, result)) return result;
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
      RequestStop();
      break;
    case WM_SIZE:
      PlaceProgressText(hwnd);
      break;
    case kDpiChanged:
      FollowDpi(hwnd, HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
      return 0;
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
    wc.cbWndExtra = kWindowSlots * sizeof(LONG_PTR);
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
// application's title, as an owned window has no button of its own. Its
// close (the task-bar button's "close window", or Task Manager's end of the
// task) is the program's: a run stops as at the close of its window, and
// the windows it owns go with it.
const char kApplicationClass[] = "TFennoryApplication";
std::string applicationTitle;

LRESULT CALLBACK ApplicationWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result;
  if (SessionMessage(msg, wParam, result)) return result;
  if (msg == WM_CLOSE) RequestStop();
  if (msg == WM_DESTROY && hwnd == applicationWindow) PostQuitMessage(0);
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// The libraries the system loads for the program's windows only once they
// are shown or activated, loaded with the first window, from the system's
// folder: loading them later would look in the program's folder first
// (Wine's input method takes ole32 and what it needs when a window is first
// activated), which the run lists, and which may be a share that stopped
// answering: the window, and its close, would wait on it. On Windows ole32
// is one of the system's known libraries and loaded from there anyway.
void LoadWindowLibraries() {
  wchar_t folder[MAX_PATH];
  const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  for (const wchar_t* name : {L"rpcrt4.dll", L"combase.dll", L"ole32.dll"}) {
    const std::wstring path = std::wstring(folder, n) + L"\\" + name;
    // Where one of them is missing (combase before Windows 8), it is no
    // library the system looks for.
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) LoadLibraryW(path.c_str());
  }
}

HWND ApplicationWindow(HINSTANCE instance) {
  if (applicationWindow && IsWindow(applicationWindow)) return applicationWindow;
  static const bool librariesLoaded = (LoadWindowLibraries(), true);
  (void)librariesLoaded;
  static const bool registered = [instance] {
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ApplicationWindowProc;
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

  SetWindowLongPtrA(hwnd, kDpiSlot, dpi);
  SetWindowLongPtrA(hwnd, kFontHeightSlot, style.fontHeight);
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

namespace {

// Sets the one line of `window`'s client area; false when it has none.
bool SetProgressLine(HWND hwnd, const std::string& lead, const std::string& folder) {
  if (!hwnd || !IsWindow(hwnd)) return false;
  // One static control fills the client area; its path ellipsis keeps the
  // lead and the last folder name and shortens what lies between.
  HWND text = reinterpret_cast<HWND>(GetWindowLongPtrA(hwnd, kProgressSlot));
  if (!text) {
    text = CreateWindowExA(0, "STATIC", "",
                           WS_CHILD | WS_VISIBLE | SS_LEFT | SS_CENTERIMAGE | SS_PATHELLIPSIS | SS_NOPREFIX,
                           0, 0, 0, 0, hwnd, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (!text) return false;
    SetWindowLongPtrA(hwnd, kProgressSlot, reinterpret_cast<LONG_PTR>(text));
    SendMessageA(text, WM_SETFONT, WPARAM(GetWindowLongPtrA(hwnd, kFontSlot)), FALSE);
    PlaceProgressText(hwnd);
  }
  const std::string line = folder.empty() ? lead : lead + "  " + folder;
  SetWindowTextA(text, line.c_str());
  return true;
}

}  // namespace

void ShowProgress(uintptr_t window, const std::string& lead, const std::string& folder) {
  const HWND hwnd = reinterpret_cast<HWND>(window);
  if (!SetProgressLine(hwnd, lead, folder)) return;
  if (!IsWindowVisible(hwnd)) {
    ShowWindow(hwnd, SW_SHOW);
    SetForegroundWindow(hwnd);
  }
  UpdateWindow(hwnd);
}

void ShowFinalProgress(uintptr_t window, const std::string& lead, const std::string& folder) {
  const HWND hwnd = reinterpret_cast<HWND>(window);
  if (SetProgressLine(hwnd, lead, folder) && IsWindowVisible(hwnd)) UpdateWindow(hwnd);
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

namespace {

// Dispatches every message waiting for this thread; a quit request stays
// for the main loop.
void DispatchWaitingMessages() {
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

}  // namespace

void ProcessPendingMessages() { DispatchWaitingMessages(); }

bool StopRequestedNow() {
  // A close that is still waiting in the queue counts too.
  DispatchWaitingMessages();
  return stopRequested;
}

void HoldSessionEnd(const std::string& reason) {
  sessionEndHeld = true;
  if (applicationWindow && IsWindow(applicationWindow)) {
    const std::wstring wide = WideText(reason);
    ShutdownBlockReasonCreate(applicationWindow, wide.c_str());
  }
}

void ReleaseSessionEnd() {
  if (!sessionEndHeld) return;
  sessionEndHeld = false;
  if (applicationWindow && IsWindow(applicationWindow)) ShutdownBlockReasonDestroy(applicationWindow);
  if (sessionEnded) DestroyProgramWindows();
}

bool SessionEnded() { return sessionEnded; }

void EndProcess(int status) { ExitProcess(UINT(status)); }

}  // namespace platform
