// The primitives of a file replacement over Win32: the new file is marked
// for deletion until it is committed, so that it goes with its handle
// however the process ends. It keeps the protection of the file it replaces,
// as ReplaceFile would: that file's access rules (its DACL) and attributes;
// a read-only old file is not replaced, as CREATE_ALWAYS would refuse it.
// Files are named by their wide names.
#include "platform/FileReplacing.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>

#include "platform/detail/FileReplacingSystem.h"
#include "platform/detail/WideTextWin32.h"

namespace platform {

namespace {

// Marks the open file for deletion when its last handle closes (also when
// the process is killed), or takes the mark back.
bool SetDeletePending(HANDLE h, bool pending) {
  FILE_DISPOSITION_INFO info;
  info.DeleteFile = pending ? TRUE : FALSE;
  return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != FALSE;
}

// The attributes a new file takes over from the one it replaces.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// True when the attributes of an existing target forbid its replacement: a
// read-only file, or a folder.
bool Unreplaceable(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0;
}

// A security descriptor the system allocated (LocalFree).
struct Security {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  Security() = default;
  Security(const Security&) = delete;
  Security& operator=(const Security&) = delete;
  ~Security() {
    if (descriptor) LocalFree(descriptor);
  }
};

// The access rules of a descriptor as a text, control flags included, so
// that two descriptors can be compared; empty when they cannot be told.
std::wstring DaclText(PSECURITY_DESCRIPTOR descriptor) {
  wchar_t* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                            DACL_SECURITY_INFORMATION, &text, nullptr))
    return std::wstring();
  std::wstring result = text;
  LocalFree(text);
  return result;
}

HANDLE CreateNew(const std::wstring& name, DWORD attributes, PSECURITY_DESCRIPTOR security) {
  SECURITY_ATTRIBUTES sa = {sizeof sa, security, FALSE};
  // DELETE access and delete sharing only: the file can be marked for
  // deletion and later moved while it is open, and no other program opens
  // it before it is committed. READ_CONTROL: its access rules are compared
  // with the old file's.
  return CreateFileW(name.c_str(), GENERIC_WRITE | DELETE | READ_CONTROL, FILE_SHARE_DELETE,
                     security ? &sa : nullptr, CREATE_NEW, attributes, nullptr);
}

// Closes a new file and removes it.
void DropNew(HANDLE h, const std::wstring& name) {
  if (!SetDeletePending(h, true)) {
    CloseHandle(h);
    DeleteFileW(name.c_str());
    return;
  }
  CloseHandle(h);
}

// Another process has the target open for a moment (another run replacing
// it, a scanner): its replacement is refused until that handle is closed.
bool TargetBusy(DWORD error) { return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION; }

// How long a busy target is waited for before its refusal counts; a target
// held open longer (by a program that has it in use) fails the replacement.
constexpr ULONGLONG kBusyTargetWaitMs = 3000;

}  // namespace

int CreateReplacement(const std::string& target, const std::string& tempName, ReplacementFile& file) {
  std::wstring wideTarget, wideTemp;
  if (!detail::WideFromAnsi(target, wideTarget) || !detail::WideFromAnsi(tempName, wideTemp)) return ERROR_NO_UNICODE_TRANSLATION;

  // The old file, when there is one: a read-only one is refused before
  // anything is written; its access rules and attributes are taken over.
  const DWORD oldAttributes = GetFileAttributesW(wideTarget.c_str());
  if (Unreplaceable(oldAttributes)) return ERROR_ACCESS_DENIED;
  Security old;
  if (oldAttributes != INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetNamedSecurityInfoW(wideTarget.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                              nullptr, nullptr, nullptr, nullptr, &old.descriptor);
    // Gone since: nothing to keep. Otherwise its protection would be lost
    // unseen.
    if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
      return int(error);
  }
  const DWORD attributes = oldAttributes != INVALID_FILE_ATTRIBUTES && (oldAttributes & kKeptAttributes)
                               ? oldAttributes & kKeptAttributes
                               : FILE_ATTRIBUTE_NORMAL;

  // The new file takes the rules the folder gives it. Where the old file's
  // differ, it is made again with those from the start (rules set on an
  // open file are mapped less faithfully by some systems, Wine among them).
  HANDLE h = CreateNew(wideTemp, attributes, nullptr);
  if (h == INVALID_HANDLE_VALUE) return int(GetLastError());
  if (old.descriptor) {
    Security made;
    const DWORD error = GetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                        nullptr, nullptr, &made.descriptor);
    const std::wstring oldRules = DaclText(old.descriptor);
    if (error != ERROR_SUCCESS || oldRules.empty() || DaclText(made.descriptor) != oldRules) {
      DropNew(h, wideTemp);
      h = CreateNew(wideTemp, attributes, old.descriptor);
      if (h == INVALID_HANDLE_VALUE) return int(GetLastError());
    }
  }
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
  std::wstring wideTarget, wideTemp;
  if (!detail::WideFromAnsi(target, wideTarget) || !detail::WideFromAnsi(file.tempName, wideTemp)) return ERROR_NO_UNICODE_TRANSLATION;

  // A target that another process has open cannot be replaced (Wine refuses
  // it whatever that handle shares): another run that has just committed
  // the same target, or is committing it, holds it for a moment. That is
  // waited for, the new file staying marked for deletion meanwhile; a target
  // held open longer (a program without sharing) fails, the old file as it
  // was.
  const ULONGLONG start = GetTickCount64();
  DWORD pause = 1;
  for (;;) {
    // Made read-only (or a folder) since the file was created.
    if (Unreplaceable(GetFileAttributesW(wideTarget.c_str()))) return ERROR_ACCESS_DENIED;
    if (!SetDeletePending(h, false)) return int(GetLastError());
    if (MoveFileExW(wideTemp.c_str(), wideTarget.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      break;
    const DWORD error = GetLastError();
    SetDeletePending(h, true);
    if (!TargetBusy(error) || GetTickCount64() - start >= kBusyTargetWaitMs) return int(error);
    Sleep(pause);
    if (pause < 64) pause *= 2;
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
    // Where the mark could not be set.
    std::wstring wideTemp;
    if (detail::WideFromAnsi(file.tempName, wideTemp)) DeleteFileW(wideTemp.c_str());
    file.tempName.clear();
  }
}

bool IsNameTakenError(int error) { return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS; }

unsigned long CurrentProcessId() { return GetCurrentProcessId(); }

}  // namespace platform
