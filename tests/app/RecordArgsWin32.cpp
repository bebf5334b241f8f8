// Test helper: a stand-in application for a file type. Writes the document
// it was asked to open into a record file.
//   RecordArgs RECORD DOCUMENT
#include <windows.h>

#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const HANDLE record = CreateFileA(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (record == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  WriteFile(record, argv[2], DWORD(std::strlen(argv[2])), &written, nullptr);
  CloseHandle(record);
  return 0;
}
