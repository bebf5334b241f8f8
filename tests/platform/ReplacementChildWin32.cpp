// Test helper: starts the replacement of a file, writes part of it, creates
// a flag file and waits to be ended from outside.
//   ReplacementChild TARGET TEMP_NAME READY_FLAG
#include <windows.h>

#include "platform/detail/FileReplacingSystem.h"

int main(int argc, char** argv) {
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
