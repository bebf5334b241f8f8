// Looks at the program's window from another process, as a person would:
//   fennory_window_probe.exe text   prints the text the window shows
//   fennory_window_probe.exe close  asks the window to close, as its close
//                                   button does
//   fennory_window_probe.exe close-at-save HOW FOLDER
//                                   waits until the program makes its new
//                                   list in FOLDER ("FileList.csv.*.tmp"),
//                                   then closes the window (HOW: escape, as
//                                   the Esc key does; close, as the close
//                                   button does) and says whether that came
//                                   before the list was in place
// Exit status 0 when a visible window of the program was found (and, for
// close-at-save, was closed while the new list was still being written),
// 1 when not, 3 when the new list was in place before the window was closed.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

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

// The path of the program's new list in `folder`, once there is one (two
// minutes at most); empty when none came. Sleeps until the folder's names
// change.
std::string WaitForNewList(const std::string& folder) {
  const HANDLE change = FindFirstChangeNotificationA(folder.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
  if (change == INVALID_HANDLE_VALUE) return std::string();
  std::string path;
  const ULONGLONG deadline = GetTickCount64() + 120000;
  for (;;) {
    WIN32_FIND_DATAA data;
    const HANDLE find = FindFirstFileA((folder + "\\FileList.csv.*.tmp").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
      FindClose(find);
      path = folder + "\\" + data.cFileName;
      break;
    }
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline || WaitForSingleObject(change, DWORD(deadline - now)) != WAIT_OBJECT_0 ||
        !FindNextChangeNotification(change))
      break;
  }
  FindCloseChangeNotification(change);
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "close-at-save") == 0) {
    const std::string list = WaitForNewList(argv[3]);
    if (list.empty()) {
      std::fprintf(stderr, "no new list came in %s\n", argv[3]);
      return 1;
    }
    EnumWindows(FindProgramWindow, 0);
    if (!found) {
      std::fprintf(stderr, "no window of the program while %s was written\n", list.c_str());
      return 1;
    }
    if (std::strcmp(argv[2], "escape") == 0)
      PostMessageA(found, WM_KEYDOWN, VK_ESCAPE, 1);
    else
      PostMessageA(found, WM_CLOSE, 0, 0);
    // The request is in the program's queue now: the new list still under
    // its temporary name (where a file marked for deletion may refuse to be
    // looked at) means that it came before the list was in place.
    if (GetFileAttributesA(list.c_str()) != INVALID_FILE_ATTRIBUTES) return 0;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 3 : 0;
  }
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
