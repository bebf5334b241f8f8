// The primitives of a file replacement over Win32: the new file is marked
// for deletion until it is committed, so that it goes with its handle
// however the process ends, and shared with no other program, so that none
// can move it or put another file in its place; it is renamed by its handle.
// It keeps the protection of the file it replaces, as ReplaceFile would:
// that file's access rules (its DACL) and attributes; a read-only old file
// is not replaced, as CREATE_ALWAYS would refuse it. Files are named by
// their wide names.
#include "platform/FileReplacing.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <winternl.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Desktop.h"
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
  // DELETE access: the file can be marked for deletion and renamed through
  // this handle. No sharing at all: no other program opens it before it is
  // committed, to read it, or to move it away and put another file under
  // its name. READ_CONTROL: its access rules are compared with the old
  // file's.
  return CreateFileW(name.c_str(), GENERIC_WRITE | DELETE | READ_CONTROL, 0, security ? &sa : nullptr,
                     CREATE_NEW, attributes, nullptr);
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

// Which file an open handle is: its volume and file number; false when the
// system cannot tell.
bool IdentityOf(HANDLE h, uint64_t& volume, uint64_t& file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return false;
  volume = info.dwVolumeSerialNumber;
  file = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

// True when the name `path` still leads to the open file `h`. The system's
// own rules keep another program from moving a file opened without sharing;
// this catches what goes round them (a change made on the server of a
// share, or from the POSIX side under Wine). Attributes only are asked for,
// which the file's sharing does not refuse.
bool NameLeadsTo(const std::wstring& path, HANDLE h) {
  uint64_t volume = 0, file = 0, nameVolume = 0, nameFile = 0;
  if (!IdentityOf(h, volume, file)) return true;  // nothing to compare with
  const HANDLE named = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  const bool same = IdentityOf(named, nameVolume, nameFile) && nameVolume == volume && nameFile == file;
  CloseHandle(named);
  return same;
}

// The system's own name of a full path ("\??\C:\x", "\??\UNC\host\x"),
// as a rename by handle takes it.
bool SystemPathOf(const std::wstring& path, std::wstring& systemPath) {
  const DWORD need = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (need == 0) return false;
  std::wstring full(need, L'\0');
  const DWORD n = GetFullPathNameW(path.c_str(), need, &full[0], nullptr);
  if (n == 0 || n >= need) return false;
  full.resize(n);
  if (full.compare(0, 4, L"\\\\?\\") == 0 || full.compare(0, 4, L"\\\\.\\") == 0)
    systemPath = L"\\??\\" + full.substr(4);
  else if (full.compare(0, 2, L"\\\\") == 0)
    systemPath = L"\\??\\UNC\\" + full.substr(2);
  else
    systemPath = L"\\??\\" + full;
  return true;
}

// Renames the open file `h` (opened with DELETE access) over `target`: the
// very file, wherever its name went meanwhile. 0 or the system's error.
DWORD RenameByHandle(HANDLE h, const std::wstring& target) {
  using SetInformationFileCall = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
  using StatusToErrorCall = ULONG(NTAPI*)(NTSTATUS);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto set = reinterpret_cast<SetInformationFileCall>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "NtSetInformationFile")));
  const auto toError = reinterpret_cast<StatusToErrorCall>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
  if (!set || !toError) return ERROR_CALL_NOT_IMPLEMENTED;
  std::wstring systemTarget;
  if (!SystemPathOf(target, systemTarget)) return GetLastError() ? GetLastError() : ERROR_INVALID_NAME;
  const size_t nameBytes = systemTarget.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(offsetof(FILE_RENAME_INFO, FileName) + nameBytes + sizeof(wchar_t), 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = DWORD(nameBytes);
  std::memcpy(info->FileName, systemTarget.data(), nameBytes);
  IO_STATUS_BLOCK io;
  constexpr ULONG kFileRenameInformation = 10;
  const NTSTATUS status = set(h, &io, buffer.data(), ULONG(buffer.size()), kFileRenameInformation);
  return status >= 0 ? 0 : toError(status);
}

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

// The system writes a file back on its own, and has no call that starts it
// without waiting for it.
void StartWriteBack(ReplacementFile& /*file*/, uint64_t /*offset*/, uint64_t /*size*/) noexcept {}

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
  // waited for, the new file staying marked for deletion meanwhile, until a
  // stop request; a target held open longer (a program without sharing)
  // fails, the old file as it was.
  const ULONGLONG start = GetTickCount64();
  DWORD pause = 1;
  for (;;) {
    // Made read-only (or a folder) since the file was created.
    if (Unreplaceable(GetFileAttributesW(wideTarget.c_str()))) return ERROR_ACCESS_DENIED;
    if (!SetDeletePending(h, false)) return int(GetLastError());
    // The file written is the one put in place, or none is: a file put
    // under its name by a way round the sharing is never taken for it.
    // (Asked once the mark is taken back: Windows opens no file whose
    // deletion is pending.)
    if (!NameLeadsTo(wideTemp, h)) {
      SetDeletePending(h, true);
      return kChangedMeanwhileError;
    }
    const DWORD error = RenameByHandle(h, wideTarget);
    if (error == 0) break;
    SetDeletePending(h, true);
    if (!TargetBusy(error) || GetTickCount64() - start >= kBusyTargetWaitMs) return int(error);
    // Woken by a message too: a close or Esc that comes meanwhile ends the
    // wait.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, pause, QS_ALLINPUT);
    if (StopRequestedNow()) return kStoppedError;
    if (pause < 64) pause *= 2;
  }
  file.tempName.clear();
  file.handle = -1;
  CloseHandle(h);
  return 0;
}

void DiscardReplacement(ReplacementFile& file) noexcept {
  bool marked = true;
  if (file.handle != -1) {
    const HANDLE h = reinterpret_cast<HANDLE>(file.handle);
    marked = SetDeletePending(h, true);
    CloseHandle(h);
    file.handle = -1;
  }
  if (!file.tempName.empty()) {
    // Where the mark could not be set; a file marked went with its handle,
    // and whatever else has its name now is not this one to remove.
    std::wstring wideTemp;
    if (!marked && detail::WideFromAnsi(file.tempName, wideTemp)) DeleteFileW(wideTemp.c_str());
    file.tempName.clear();
  }
}
bool IsNameTakenError(int error) { return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS; }

unsigned long CurrentProcessId() { return GetCurrentProcessId(); }

}  // namespace platform
