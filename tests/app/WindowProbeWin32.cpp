// Looks at the program's window from another process, as a person would:
//   fennory_window_probe.exe text   prints the text the window shows
//   fennory_window_probe.exe close  asks the window to close, as its close
//                                   button does
// Exit status 0 when a visible window of the program was found, 1 when not.
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

HWND found = nullptr;

BOOL CALLBACK FindProgramWindow(HWND hwnd, LPARAM) {
  char name[64];
  if (IsWindowVisible(hwnd) && GetClassNameA(hwnd, name, sizeof name) &&
      std::strcmp(name, "TFennoryWindow") == 0) {
    found = hwnd;
    return FALSE;
  }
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
  EnumWindows(FindProgramWindow, 0);
  if (!found) return 1;
  if (std::strcmp(argv[1], "close") == 0) {
    PostMessageA(found, WM_CLOSE, 0, 0);
  } else {
    EnumChildWindows(found, PrintText, 0);
    std::fflush(stdout);
  }
  return 0;
}
