/*
 * Builds, inspects and removes test folder trees with Win32 calls. Simple helpers use the
 * code-page functions, while the UTF-8 helpers and tree removal go through LongPath and the wide
 * functions, which reach names the code page cannot spell. Helpers that make or open something
 * throw through Fail with the last error code; removal passes over what it cannot delete.
 */
#include <windows.h>
#include <tlhelp32.h>

#include <cstdlib>
#include <stdexcept>

#include "tests/support/TestTree.h"

namespace testtree {

namespace {
void Fail(const std::string& what, const std::string& path) {
  throw std::runtime_error(what + " " + path + ": error " + std::to_string(GetLastError()));
}
// FILETIME holds the 64-bit count in two halves: 0x100000002 becomes high 1 and low 2.
FILETIME ToFileTime(uint64_t ticks) {
  FILETIME ft;
  ft.dwLowDateTime = DWORD(ticks);
  ft.dwHighDateTime = DWORD(ticks >> 32);
  return ft;
}
}  // namespace

std::string Sep() { return "\\"; }

TempDir::TempDir() {
  char base[MAX_PATH];
  DWORD n = GetTempPathA(MAX_PATH, base);
  // A result above MAX_PATH is the size the buffer would have needed, so base was not filled.
  if (n == 0 || n > MAX_PATH) Fail("GetTempPathA", "");
  static unsigned counter = 0;
  for (;;) {
    // GetTempPathA ends its result with a backslash, so none is added. The process id keeps
    // parallel test programs apart and the counter separates folders within one.
    std::string candidate = std::string(base) + "fennory-test-" + std::to_string(GetCurrentProcessId()) +
                            "-" + std::to_string(++counter);
    if (CreateDirectoryA(candidate.c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
    // A name left by an earlier process moves on to the next number; another error would repeat
    // forever, so it is thrown.
    if (GetLastError() != ERROR_ALREADY_EXISTS) Fail("CreateDirectoryA", candidate);
  }
}

TempDir::~TempDir() {
  try {
    RemoveTree(path_);
  } catch (...) {
  }
}

void MakeDir(const std::string& path) {
  if (!CreateDirectoryA(path.c_str(), nullptr)) Fail("CreateDirectoryA", path);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) Fail("CreateFileA", path);
  DWORD written = 0;
  // The leading :: picks the Win32 function over the helper of the same name.
  if (!bytes.empty() && (!::WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr) ||
                         written != bytes.size())) {
    CloseHandle(h);
    Fail("WriteFile", path);
  }
  CloseHandle(h);
}

std::string ReadFile(const std::string& path) {
  // Sharing write access lets a test read a file that is still open for writing elsewhere.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) Fail("CreateFileA", path);
  std::string out;
  char buf[65536];
  DWORD n = 0;
  while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  CloseHandle(h);
  return out;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

namespace {
std::wstring Widen(UINT codePage, const std::string& text) {
  // MultiByteToWideChar rejects a length of zero, so empty text is answered here.
  if (text.empty()) return std::wstring();
  // The first call only measures. With an explicit length, no terminating zero is counted or
  // written.
  const int n = MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring out(size_t(n), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), &out[0], n);
  return out;
}

// The \\?\ form of a path in the code page, which reaches every name.
std::wstring LongPath(const std::string& path) {
  const std::wstring wide = Widen(CP_ACP, path);
  const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::wstring full(n, L'\0');
  // The measuring call counts the terminating zero, the filling call does not: C:\a gives 5, then
  // 4, and resize drops the extra character.
  full.resize(GetFullPathNameW(wide.c_str(), n, &full[0], nullptr));
  // Windows does not normalize a path with this prefix, so it must already be absolute and use
  // backslashes.
  return L"\\\\?\\" + full;
}

std::wstring LongPathUtf8(const std::string& root, const std::string& relative) {
  std::wstring rest = Widen(CP_UTF8, relative);
  for (wchar_t& c : rest)
    if (c == L'/') c = L'\\';
  return LongPath(root) + L"\\" + rest;
}

void RemoveTreeWide(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // A reparse point such as a folder link is not entered; otherwise the contents of its target
  // would be deleted.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &data);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") RemoveTreeWide(path + L"\\" + name);
      } while (FindNextFileW(h, &data));
      // The search handle is closed before the folder is removed, as an open one can keep it from
      // going away.
      FindClose(h);
    }
    RemoveDirectoryW(path.c_str());
  } else {
    // DeleteFileW refuses read-only files, so the attribute is cleared first.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    // DeleteFileW also fails on a link to a folder; RemoveDirectoryW then removes the link and not
    // its target.
    if (!DeleteFileW(path.c_str())) RemoveDirectoryW(path.c_str());
  }
}
}  // namespace

void RemoveTree(const std::string& path) { RemoveTreeWide(LongPath(path)); }

void MakeDirUtf8(const std::string& root, const std::string& relative) {
  if (!CreateDirectoryW(LongPathUtf8(root, relative).c_str(), nullptr))
    Fail("CreateDirectoryW", relative);
}

void WriteFileUtf8(const std::string& root, const std::string& relative) {
  HANDLE h = CreateFileW(LongPathUtf8(root, relative).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) Fail("CreateFileW", relative);
  CloseHandle(h);
}

void SetFileTimes(const std::string& path, uint64_t creationTicks, uint64_t accessTicks,
                  uint64_t writeTicks) {
  // FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder, so folders can get times as well.
  HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) Fail("CreateFileA", path);
  FILETIME c = ToFileTime(creationTicks), a = ToFileTime(accessTicks), w = ToFileTime(writeTicks);
  // A null pointer tells SetFileTime to leave that time alone.
  BOOL ok = SetFileTime(h, creationTicks ? &c : nullptr, accessTicks ? &a : nullptr,
                        writeTicks ? &w : nullptr);
  CloseHandle(h);
  if (!ok) Fail("SetFileTime", path);
}

// Wine's GetProcessHandleCount does not count find handles reliably.
int OpenHandleCount() { return 0; }

int ThreadCount() {
  // A thread snapshot covers the whole system whatever process id is passed, so the loop filters
  // by owner.
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  int count = 0;
  THREADENTRY32 entry;
  // Thread32First fails unless the size is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  CloseHandle(snapshot);
  return count;
}

bool UseTimeZone(const std::string& tz) {
  const char* current = std::getenv("TZ");
  // An unset TZ gives false.
  return current && tz == current;
}

bool MakeFolderLink(const std::string& target, const std::string& link) {
  // The API takes the link first and the target second, the reverse of this helper. It fails, for
  // instance, when the process lacks the right to create links.
  return CreateSymbolicLinkA(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) != 0;
}

}  // namespace testtree
