// The primitives of a file replacement over Win32 that look at the name on
// disk and write a file in place (FileReplacing.h). Symbolic links are not
// followed here: a link named as the target is replaced as a file.
#include "platform/FileReplacing.h"

#include <windows.h>

namespace platform {

bool IsNoNewFileError(int error) { return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT; }

int InspectFile(const std::string& path, FileFacts& facts) {
  facts = FileFacts{};
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : int(error);
  }
  facts.exists = true;
  facts.regular = (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  if (!facts.regular) return 0;
  // The number of names, from a handle that reads attributes only (which
  // another program's sharing does not refuse); unknown counts as one.
  const HANDLE h = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(h, &info) && info.nNumberOfLinks > 0) facts.links = info.nNumberOfLinks;
  CloseHandle(h);
  return 0;
}

int ReadSymbolicLink(const std::string& /*path*/, LinkFacts& link) {
  link = LinkFacts{};
  return 0;
}

const int kTooManyLinksError = ERROR_CANT_RESOLVE_FILENAME;

int OpenInPlace(const std::string& target, ReplacementFile& file) {
  // A read-only file is never written, as Windows refuses it; Wine run by
  // the superuser would open it all the same.
  const DWORD attributes = GetFileAttributesA(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) return ERROR_ACCESS_DENIED;
  const HANDLE h = CreateFileA(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return int(GetLastError());
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return ERROR_INVALID_PARAMETER;
  }
  file.handle = reinterpret_cast<intptr_t>(h);
  return 0;
}

int TruncateInPlace(ReplacementFile& file) {
  const HANDLE h = reinterpret_cast<HANDLE>(file.handle);
  LARGE_INTEGER start;
  start.QuadPart = 0;
  return SetFilePointerEx(h, start, nullptr, FILE_BEGIN) && SetEndOfFile(h) ? 0 : int(GetLastError());
}

int CloseInPlace(ReplacementFile& file) noexcept {
  if (file.handle == -1) return 0;
  const HANDLE h = reinterpret_cast<HANDLE>(file.handle);
  file.handle = -1;
  return CloseHandle(h) ? 0 : int(GetLastError());
}

}  // namespace platform
