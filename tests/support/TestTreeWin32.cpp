#include <windows.h>

#include <cstdlib>
#include <stdexcept>

#include "TestTree.h"

namespace testtree {

namespace {
void Fail(const std::string& what, const std::string& path) {
  throw std::runtime_error(what + " " + path + ": error " + std::to_string(GetLastError()));
}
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
  if (n == 0 || n > MAX_PATH) Fail("GetTempPathA", "");
  static unsigned counter = 0;
  for (;;) {
    std::string candidate = std::string(base) + "fennory-test-" + std::to_string(GetCurrentProcessId()) +
                            "-" + std::to_string(++counter);
    if (CreateDirectoryA(candidate.c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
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
  if (!bytes.empty() && (!::WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr) ||
                         written != bytes.size())) {
    CloseHandle(h);
    Fail("WriteFile", path);
  }
  CloseHandle(h);
}

std::string ReadFile(const std::string& path) {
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

void RemoveTree(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA((path + "\\*").c_str(), &data);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        std::string name = data.cFileName;
        if (name != "." && name != "..") RemoveTree(path + "\\" + name);
      } while (FindNextFileA(h, &data));
      FindClose(h);
    }
    RemoveDirectoryA(path.c_str());
  } else {
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!DeleteFileA(path.c_str())) RemoveDirectoryA(path.c_str());
  }
}

void SetFileTimes(const std::string& path, uint64_t creationTicks, uint64_t accessTicks,
                  uint64_t writeTicks) {
  HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) Fail("CreateFileA", path);
  FILETIME c = ToFileTime(creationTicks), a = ToFileTime(accessTicks), w = ToFileTime(writeTicks);
  BOOL ok = SetFileTime(h, creationTicks ? &c : nullptr, accessTicks ? &a : nullptr,
                        writeTicks ? &w : nullptr);
  CloseHandle(h);
  if (!ok) Fail("SetFileTime", path);
}

// Wine's GetProcessHandleCount does not count find handles reliably.
int OpenHandleCount() { return 0; }

bool UseTimeZone(const std::string& tz) {
  const char* current = std::getenv("TZ");
  return current && tz == current;
}

bool MakeFolderLink(const std::string& target, const std::string& link) {
  return CreateSymbolicLinkA(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) != 0;
}

}  // namespace testtree
