// Looks at the program's window from another process, as a person would,
// and sends it what the system sends:
//   fennory_window_probe.exe text   prints the text the window shows
//   fennory_window_probe.exe close  asks the window to close, as its close
//                                   button does
//   fennory_window_probe.exe size   prints the window's client area in
//                                   pixels: "WIDTHxHEIGHT"
//   fennory_window_probe.exe taskbar-close
//                                   closes the program from its task-bar
//                                   button ("close window", as Task Manager's
//                                   end of the task): the close command to
//                                   the application window, which carries
//                                   the button
//   fennory_window_probe.exe box-text
//                                   prints the message of the program's
//                                   error box (captioned "Fennory")
//   fennory_window_probe.exe end-session
//                                   tells every top-level window of the
//                                   program that the session ends (logoff):
//                                   the query, then its end
// Exit status 0 when a visible window of the program was found (for
// taskbar-close, its application window; for end-session, any of its
// windows; for box-text, its error box), 1 when not.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

HWND found = nullptr;
std::vector<HWND> programWindows;

bool HasClass(HWND hwnd, const char* wanted) {
  char name[64];
  return GetClassNameA(hwnd, name, sizeof name) && std::strcmp(name, wanted) == 0;
}

BOOL CALLBACK FindProgramWindow(HWND hwnd, LPARAM) {
  if (IsWindowVisible(hwnd) && HasClass(hwnd, "TFennoryWindow")) {
    found = hwnd;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK FindApplicationWindow(HWND hwnd, LPARAM) {
  if (HasClass(hwnd, "TFennoryApplication")) {
    found = hwnd;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK CollectProgramWindows(HWND hwnd, LPARAM) {
  if (HasClass(hwnd, "TFennoryWindow") || HasClass(hwnd, "TFennoryApplication")) programWindows.push_back(hwnd);
  return TRUE;
}

BOOL CALLBACK PrintStaticText(HWND hwnd, LPARAM) {
  char text[1024];
  const int n = HasClass(hwnd, "Static") ? GetWindowTextA(hwnd, text, sizeof text) : 0;
  if (n > 0) std::printf("%.*s\n", n, text);
  return TRUE;
}

BOOL CALLBACK PrintText(HWND hwnd, LPARAM) {
  char text[1024];
  const int n = GetWindowTextA(hwnd, text, sizeof text);
  if (n > 0) std::printf("%.*s\n", n, text);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const char* command = argv[1];
  if (std::strcmp(command, "end-session") == 0) {
    EnumWindows(CollectProgramWindows, 0);
    if (programWindows.empty()) return 1;
    for (const HWND hwnd : programWindows) PostMessageA(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
    for (const HWND hwnd : programWindows) PostMessageA(hwnd, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    return 0;
  }
  if (std::strcmp(command, "box-text") == 0) {
    const HWND box = FindWindowA("#32770", "Fennory");
    if (!box || !IsWindowVisible(box)) return 1;
    EnumChildWindows(box, PrintStaticText, 0);
    std::fflush(stdout);
    return 0;
  }
  if (std::strcmp(command, "taskbar-close") == 0) {
    EnumWindows(FindApplicationWindow, 0);
    if (!found) return 1;
    PostMessageA(found, WM_SYSCOMMAND, SC_CLOSE, 0);
    return 0;
  }
  EnumWindows(FindProgramWindow, 0);
  if (!found) return 1;
  if (std::strcmp(command, "close") == 0) {
    PostMessageA(found, WM_CLOSE, 0, 0);
  } else if (std::strcmp(command, "size") == 0) {
    RECT client;
    GetClientRect(found, &client);
    std::printf("%ldx%ld\n", client.right, client.bottom);
    std::fflush(stdout);
  } else {
    EnumChildWindows(found, PrintText, 0);
    std::fflush(stdout);
  }
  return 0;
}
