// Test helper, loaded by Windows into every program that reads its message
// queue while fennory_hold_window runs (a WH_GETMESSAGE hook). In a program
// started with FENNORY_HOLD_WINDOW_FLAGS naming a folder, it keeps the
// program's shown window on the screen at the end of the run: when the
// program takes its quit request while a window of its own is visible, it
// creates "shown" in that folder and holds the request back until "release"
// appears there (two minutes at most). Any other program goes on unhindered.
#include <windows.h>

#include <string>

namespace {

bool FileExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

BOOL CALLBACK FindVisible(HWND window, LPARAM found) {
  if (!IsWindowVisible(window)) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

// A visible top-level window of the calling thread, or null.
HWND VisibleWindowOfThread() {
  HWND found = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), FindVisible, reinterpret_cast<LPARAM>(&found));
  return found;
}

// Returns whether the window was shown and held.
bool HoldShownWindow(const std::string& flags) {
  const HWND window = VisibleWindowOfThread();
  if (!window) return false;
  // Whatever paint is still pending is done before the picture.
  UpdateWindow(window);
  const HANDLE shown = CreateFileA((flags + "\\shown").c_str(), GENERIC_WRITE, 0, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (shown == INVALID_HANDLE_VALUE) return false;
  CloseHandle(shown);
  // Waiting on the message queue (not in Sleep) lets Wine bring the
  // window's drawing to the display and answer the X server meanwhile.
  for (int i = 0; i < 1200 && !FileExists(flags + "\\release"); ++i)
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, 0);
  return true;
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK HoldShownWindowAtQuit(int code, WPARAM wParam,
                                                                       LPARAM lParam) {
  // Once per program: a quit request taken before its window shows (the
  // error report takes one aside) passes.
  static bool held = false;
  const MSG* msg = reinterpret_cast<const MSG*>(lParam);
  if (code == HC_ACTION && wParam == PM_REMOVE && msg->message == WM_QUIT && !held) {
    char flags[MAX_PATH];
    const DWORD size = GetEnvironmentVariableA("FENNORY_HOLD_WINDOW_FLAGS", flags, MAX_PATH);
    if (size > 0 && size < MAX_PATH) held = HoldShownWindow(flags);
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}
