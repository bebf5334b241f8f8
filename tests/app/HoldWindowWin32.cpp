// Test helper: sets the hook of fennory_hold_window_hook.dll on every thread
// of the desktop, so that a program started with FENNORY_HOLD_WINDOW_FLAGS
// keeps its window on the screen at the end of its run until told to go on.
//   HoldWindow HOOK_DLL READY_FLAG END_FLAG
// Creates READY_FLAG once the hook is set, and removes the hook when END_FLAG
// exists (five minutes at most).
#include <windows.h>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const HMODULE hook = LoadLibraryA(argv[1]);
  if (!hook) return 3;
  const auto proc = reinterpret_cast<HOOKPROC>(
      reinterpret_cast<void*>(GetProcAddress(hook, "HoldShownWindowAtQuit")));
  if (!proc) return 4;
  const HHOOK hooked = SetWindowsHookExA(WH_GETMESSAGE, proc, hook, 0);
  if (!hooked) return 5;
  const HANDLE ready = CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 6;
  CloseHandle(ready);
  for (int i = 0; i < 3000 && GetFileAttributesA(argv[3]) == INVALID_FILE_ATTRIBUTES; ++i)
    Sleep(100);
  UnhookWindowsHookEx(hooked);
  return 0;
}
