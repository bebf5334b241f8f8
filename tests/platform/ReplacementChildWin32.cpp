// Test helper, run by a test and ended or waited for by it:
//   ReplacementChild TARGET TEMP_NAME READY_FLAG
//     starts the replacement of a file, writes part of it, creates a flag
//     file and waits to be ended from outside;
//   ReplacementChild --stop-while-held TARGET
//     holds TARGET open without sharing, saves over it (the save waits for
//     it), closes the program's window 300 ms later, as a person would, and
//     lets TARGET go after 1.5 s. Exit status 0: the save was stopped; 1:
//     it saved; 2: another error; 77: no window can be made here.
#include <windows.h>

#include <cstring>

#include "platform/Desktop.h"
#include "platform/FileReplacing.h"
#include "platform/detail/FileReplacingSystem.h"

namespace {

struct Held {
  HWND window;
  HANDLE file;
};

DWORD WINAPI CloseThenLetGo(void* param) {
  const Held* held = static_cast<const Held*>(param);
  Sleep(300);
  PostMessageA(held->window, WM_CLOSE, 0, 0);
  Sleep(1200);
  CloseHandle(held->file);
  return 0;
}

int StopWhileHeld(const char* target) {
  platform::WindowStyle style;
  style.clientWidth = 303;
  style.clientHeight = 28;
  const HWND window = reinterpret_cast<HWND>(platform::CreateTopWindow(style));
  if (!window) return 77;
  static Held held;
  held.window = window;
  held.file = CreateFileA(target, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held.file == INVALID_HANDLE_VALUE) return 2;
  const HANDLE thread = CreateThread(nullptr, 0, CloseThenLetGo, &held, 0, nullptr);
  if (!thread) return 2;
  int status = 1;
  try {
    platform::WriteFileReplacing(target, "new\r\n");
  } catch (const platform::ReplacementStopped&) {
    status = 0;
  } catch (...) {
    status = 2;
  }
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--stop-while-held") == 0) return StopWhileHeld(argv[2]);
  if (argc != 4) return 2;
  platform::ReplacementFile file;
  if (platform::CreateReplacement(argv[1], argv[2], file) != 0) return 3;
  if (platform::WriteReplacement(file, "part of a list\r\n", 16) != 0) return 4;
  const HANDLE ready = CreateFileA(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 5;
  CloseHandle(ready);
  Sleep(120000);
  return 6;
}
