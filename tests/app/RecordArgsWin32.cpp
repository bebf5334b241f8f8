// Test helper: a stand-in application for a file type. Writes the document
// it was asked to open into a record file, in UTF-8, as the system passed it
// (its wide command line: no character lost to the code page).
//   RecordArgs RECORD DOCUMENT
#include <windows.h>
#include <shellapi.h>

#include <string>

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc != 3) return 2;
  const int n = WideCharToMultiByte(CP_UTF8, 0, argv[2], -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return 3;
  std::string document(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, argv[2], -1, &document[0], n, nullptr, nullptr);
  document.resize(size_t(n) - 1);
  const HANDLE record = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (record == INVALID_HANDLE_VALUE) return 4;
  DWORD written = 0;
  WriteFile(record, document.data(), DWORD(document.size()), &written, nullptr);
  CloseHandle(record);
  return 0;
}
