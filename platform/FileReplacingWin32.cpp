// The primitives of a file replacement over Win32: the new file is marked
// for deletion until it is committed, so that it goes with its handle
// however the process ends.
#include "platform/FileReplacing.h"

#include <windows.h>

namespace platform {

namespace {

// Marks the open file for deletion when its last handle closes (also when
// the process is killed), or takes the mark back.
bool SetDeletePending(HANDLE h, bool pending) {
  FILE_DISPOSITION_INFO info;
  info.DeleteFile = pending ? TRUE : FALSE;
  return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != FALSE;
}

}  // namespace

int CreateReplacement(const std::string& target, const std::string& tempName, ReplacementFile& file) {
  (void)target;
  // DELETE access and delete sharing: the file can be marked for deletion
  // and later moved while it is open.
  const HANDLE h = CreateFileA(tempName.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return int(GetLastError());
  file.handle = reinterpret_cast<intptr_t>(h);
  file.tempName = tempName;
  // Until it is committed, the file goes with its handle: a killed process
  // leaves nothing behind.
  if (!SetDeletePending(h, true)) {
    const int error = int(GetLastError());
    DiscardReplacement(file);
    return error;
  }
  return 0;
}

int WriteReplacement(ReplacementFile& file, const char* data, size_t size) {
  const HANDLE h = reinterpret_cast<HANDLE>(file.handle);
  while (size > 0) {
    const DWORD chunk = size > 0x10000000 ? 0x10000000 : DWORD(size);
    DWORD written = 0;
    if (!WriteFile(h, data, chunk, &written, nullptr)) return int(GetLastError());
    if (written == 0) return ERROR_WRITE_FAULT;
    data += written;
    size -= written;
  }
  return 0;
}

int FlushReplacement(ReplacementFile& file) {
  return FlushFileBuffers(reinterpret_cast<HANDLE>(file.handle)) ? 0 : int(GetLastError());
}

int CommitReplacement(ReplacementFile& file, const std::string& /*tempName*/, const std::string& target) {
  const HANDLE h = reinterpret_cast<HANDLE>(file.handle);
  if (!SetDeletePending(h, false)) return int(GetLastError());
  // A target that another program holds open without sharing makes the move
  // fail (ERROR_ACCESS_DENIED), and the old file stays as it was.
  if (!MoveFileExA(file.tempName.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const int error = int(GetLastError());
    SetDeletePending(h, true);
    return error;
  }
  file.tempName.clear();
  file.handle = -1;
  CloseHandle(h);
  return 0;
}

void DiscardReplacement(ReplacementFile& file) noexcept {
  if (file.handle != -1) {
    const HANDLE h = reinterpret_cast<HANDLE>(file.handle);
    SetDeletePending(h, true);
    CloseHandle(h);
    file.handle = -1;
  }
  if (!file.tempName.empty()) {
    DeleteFileA(file.tempName.c_str());  // where the mark could not be set
    file.tempName.clear();
  }
}

bool IsNameTakenError(int error) { return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS; }

unsigned long CurrentProcessId() { return GetCurrentProcessId(); }

}  // namespace platform
