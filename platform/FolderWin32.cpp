// Folders and paths over Win32: the starting folder is opened by the long
// form of its path (\\?\...), so that no name and no length is beyond reach;
// every folder below it is opened by name relative to its parent's handle and read
// by blocks of entries. Texts are in the ANSI code page.
#include "platform/Folder.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>
#include <type_traits>

#include "platform/Text.h"
#include "platform/detail/FolderSystem.h"
#include "platform/detail/LinksWin32.h"
#include "platform/detail/WideTextWin32.h"

namespace platform {

const char kPathSeparator = '\\';

namespace {

FileTime ToFileTime(const LARGE_INTEGER& t) {
  return FileTime{DWORD(t.QuadPart), DWORD(uint64_t(t.QuadPart) >> 32)};
}

// What the wide file calls need: the \\?\ form, which takes a path as it
// stands (no trailing dots or blanks dropped, no length limit).
std::wstring LongPathForm(const std::wstring& full) {
  if (full.compare(0, 4, L"\\\\?\\") == 0) return full;
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// A wide text in the ANSI code page, into `out` (whose memory is reused):
// each character the code page lacks becomes '?', never a look-alike.
// True when the text was plain ASCII, so the same in both forms.
bool AnsiText(const wchar_t* text, size_t length, std::string& out) {
  size_t i = 0;
  while (i < length && text[i] < 0x80) ++i;
  if (i == length) {  // the common case
    out.resize(length);
    for (size_t k = 0; k < length; ++k) out[k] = char(text[k]);
    return true;
  }
  if (!detail::AnsiFromWideOrQuestionMarks(text, length, out)) out.assign(length, '?');
  return false;
}

std::string AnsiText(const wchar_t* text, size_t length) {
  std::string out;
  AnsiText(text, length, out);
  return out;
}

// The program's folder as the system spells it and as the program sees it,
// both ending with a separator; set by ProgramFilePath.
std::wstring programFolderWide;
std::string programFolderText;

// The \\?\ form of a folder text, ending with a separator; false when the
// text names no path.
bool FolderPathOf(const std::string& text, std::wstring& out) {
  std::string rest = text;
  std::wstring head;
  if (!programFolderText.empty()) {
    const std::string& p = programFolderText;
    if (text.compare(0, p.size(), p) == 0) {
      head = programFolderWide;
      rest = text.substr(p.size());
    } else if (text.size() + 1 == p.size() && p.compare(0, text.size(), text) == 0) {
      head = programFolderWide;
      rest.clear();
    }
  }
  std::wstring wide;
  if (!detail::WideFromAnsi(rest, wide)) return false;
  if (!head.empty()) {
    out = head + wide;
  } else {
    if (wide.compare(0, 4, L"\\\\?\\") == 0) {
      out = wide;
    } else {
      const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
      if (n == 0) return false;
      std::wstring full(n, L'\0');
      const DWORD m = GetFullPathNameW(wide.c_str(), n, &full[0], nullptr);
      if (m == 0 || m >= n) return false;
      full.resize(m);
      out = LongPathForm(full);
    }
  }
  if (out.empty() || out.back() != L'\\') out += L'\\';
  return true;
}

// What a failed opening means.
FolderStatus StatusOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return {FolderStatus::kGone, int(error)};
    case ERROR_TOO_MANY_OPEN_FILES:
      return {FolderStatus::kNoHandles, int(error)};
    default:
      return {FolderStatus::kFailed, int(error)};
  }
}

// The calls of ntdll that open a folder relative to another one and read a
// folder by blocks; found at run time, as MinGW links no import library for
// ntdll, which every process has loaded.
struct NtCalls {
  using OpenFileCall = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, ULONG,
                                        ULONG);
  using QueryDirectoryFileCall = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID,
                                                  ULONG, FILE_INFORMATION_CLASS, BOOLEAN, PUNICODE_STRING,
                                                  BOOLEAN);
  using QueryInformationFileCall = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG,
                                                    FILE_INFORMATION_CLASS);
  using StatusToErrorCall = ULONG(NTAPI*)(NTSTATUS);

  OpenFileCall openFile;
  QueryDirectoryFileCall queryDirectoryFile;
  QueryInformationFileCall queryInformationFile;
  StatusToErrorCall statusToError;
  // Wine follows a symbolic link even when asked to open the link itself,
  // and shows the handle as the link's target; it also reads the folders
  // of one process one at a time.
  bool followsLinks;

  NtCalls() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto find = [ntdll](auto& call, const char* name) {
      call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(
          reinterpret_cast<void*>(GetProcAddress(ntdll, name)));
    };
    find(openFile, "NtOpenFile");
    find(queryDirectoryFile, "NtQueryDirectoryFile");
    find(queryInformationFile, "NtQueryInformationFile");
    find(statusToError, "RtlNtStatusToDosError");
    followsLinks = detail::LinksFollowedUnseen();
  }
};

const NtCalls& Nt() {
  static const NtCalls calls;
  return calls;
}

constexpr NTSTATUS kStatusNoMoreFiles = NTSTATUS(0x80000006L);
constexpr NTSTATUS kStatusNoSuchFile = NTSTATUS(0xC000000FL);  // nothing at all in the first block

// Entries are asked for by blocks of this size, hundreds per call.
constexpr ULONG kBlockSize = 64 * 1024;

// The seam's record of a folder entry, in FolderEntry::systemName: the file
// ID the listing gave (8 bytes), then the wide spelling that opens the
// folder, unless that is `name` itself (plain ASCII). Files keep nothing:
// the seam never opens a file by its entry.
constexpr size_t kIdSize = sizeof(uint64_t);

// True for a character that no NT name holds, which Wine still shows in the
// names of a POSIX file system; such a folder opens by its short name.
bool OutsideNtNames(wchar_t c) {
  return c < 0x20 || c == L'"' || c == L'*' || c == L'/' || c == L'<' || c == L'>' || c == L'?' ||
         c == L'\\' || c == L'|';
}

void KeepSpelling(const FILE_ID_BOTH_DIR_INFORMATION& e, bool plainAscii, std::string& record) {
  const wchar_t* spelling = e.FileName;
  size_t length = e.FileNameLength / sizeof(wchar_t);
  if (e.ShortNameLength != 0 && std::any_of(spelling, spelling + length, OutsideNtNames)) {
    spelling = e.ShortName;
    length = e.ShortNameLength / sizeof(wchar_t);
  } else if (plainAscii) {
    length = 0;
  }
  record.resize(kIdSize + length * sizeof(wchar_t));
  const uint64_t id = uint64_t(e.FileId.QuadPart);
  std::memcpy(&record[0], &id, kIdSize);
  if (length != 0) std::memcpy(&record[kIdSize], spelling, length * sizeof(wchar_t));
}

// A failed NT call as a Win32 error code.
DWORD ErrorOf(NTSTATUS status) { return DWORD(Nt().statusToError(status)); }

}  // namespace

struct Folder::State {
  HANDLE handle = INVALID_HANDLE_VALUE;
  // The last block read, held only while the folder is being read: the
  // walk keeps read folders open for their subfolders.
  std::unique_ptr<uint64_t[]> block;
  const unsigned char* next = nullptr;  // the next unread entry of `block`, if any
  bool done = false;                    // no block is left to ask for
  mutable bool identityKnown = false;
  mutable FolderIdentity identity;
};

namespace detail {

bool LinksFollowedUnseen() {
  static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

const int kFolderNotOpenError = ERROR_INVALID_HANDLE;

FolderStatus OpenFolderState(const std::string& path, Folder::State*& state) {
  std::wstring wide;
  if (!FolderPathOf(path, wide)) return StatusOf(GetLastError());
  const HANDLE handle =
      CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return StatusOf(GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) {
    const DWORD error = GetLastError();
    CloseHandle(handle);
    return StatusOf(error);
  }
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(handle);
    return StatusOf(ERROR_DIRECTORY);
  }
  auto* s = new Folder::State;
  s->handle = handle;
  s->identity = FolderIdentity{info.dwVolumeSerialNumber, uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
  s->identityKnown = true;
  state = s;
  return FolderStatus{};
}

FolderStatus OpenChildState(const Folder::State& parent, const FolderEntry& entry, Folder::State*& state) {
  // The entry's spelling: from the listing's record, else from its text.
  const std::string& record = entry.systemName;
  uint64_t listedId = 0;
  std::wstring spelling;
  if (record.size() >= kIdSize) {
    std::memcpy(&listedId, record.data(), kIdSize);
    spelling.resize((record.size() - kIdSize) / sizeof(wchar_t));
    if (!spelling.empty()) std::memcpy(&spelling[0], record.data() + kIdSize, spelling.size() * sizeof(wchar_t));
  }
  if (spelling.empty() && (!detail::WideFromAnsi(entry.name, spelling) || spelling.empty()))
    return FolderStatus{FolderStatus::kFailed, ERROR_INVALID_NAME};
  // A separator would make the name a path below the parent.
  if (spelling.find_first_of(L"\\/") != std::wstring::npos || spelling.size() * sizeof(wchar_t) > 0xFFFE)
    return FolderStatus{FolderStatus::kFailed, ERROR_INVALID_NAME};

  UNICODE_STRING name;
  name.Buffer = &spelling[0];
  name.Length = name.MaximumLength = USHORT(spelling.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, parent.handle, nullptr);
  IO_STATUS_BLOCK io;
  HANDLE handle = nullptr;
  const NTSTATUS status = Nt().openFile(
      &handle, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, &attributes, &io,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT);
  if (!NT_SUCCESS(status)) {
    const DWORD error = ErrorOf(status);
    // The folder is there, but no spelling of its name opens it.
    if (error == ERROR_INVALID_NAME) return FolderStatus{FolderStatus::kFailed, int(error)};
    return StatusOf(error);
  }
  // A link is never the folder: opened as itself it shows as a reparse
  // point; where the system follows it all the same, the folder it leads
  // to has another file ID than the listed one.
  FILE_INTERNAL_INFORMATION internal;
  const bool idKnown = NT_SUCCESS(
      Nt().queryInformationFile(handle, &io, &internal, sizeof internal, FileInternalInformation));
  const uint64_t id = uint64_t(internal.IndexNumber.QuadPart);
  bool isFolder = true;
  if (Nt().followsLinks) {
    isFolder = listedId == 0 || (idKnown && id == listedId);
  } else {
    FILE_ATTRIBUTE_TAG_INFORMATION tag;
    isFolder = NT_SUCCESS(Nt().queryInformationFile(handle, &io, &tag, sizeof tag, FileAttributeTagInformation)) &&
               !(tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  }
  if (!isFolder) {
    CloseHandle(handle);
    return FolderStatus{FolderStatus::kGone, ERROR_PATH_NOT_FOUND};
  }
  auto* s = new Folder::State;
  s->handle = handle;
  // A folder opened as itself, never through a link, lies on its parent's
  // volume: only its file ID is asked. Asking every folder's volume would
  // cost Wine a round trip to its volume manager each.
  const FolderIdentity parentIdentity = IdentityOf(parent);
  if (idKnown && parentIdentity.volume != 0) {
    s->identity = FolderIdentity{parentIdentity.volume, id};
    s->identityKnown = true;
  }
  state = s;
  return FolderStatus{};
}

FolderStatus NextEntry(Folder::State& state, FolderEntry& entry) {
  for (;;) {
    if (!state.next) {
      if (state.done) return FolderStatus{FolderStatus::kEnd, 0};
      if (!state.block) state.block.reset(new uint64_t[kBlockSize / sizeof(uint64_t)]);
      IO_STATUS_BLOCK io;
      const NTSTATUS status =
          Nt().queryDirectoryFile(state.handle, nullptr, nullptr, nullptr, &io, state.block.get(), kBlockSize,
                                  FileIdBothDirectoryInformation, FALSE, nullptr, FALSE);
      if (!NT_SUCCESS(status) || io.Information == 0) {
        state.done = true;
        state.block.reset();
        const bool end = NT_SUCCESS(status) || status == kStatusNoMoreFiles || status == kStatusNoSuchFile;
        return end ? FolderStatus{FolderStatus::kEnd, 0} : ReadFailed(int(ErrorOf(status)));
      }
      state.next = reinterpret_cast<const unsigned char*>(state.block.get());
    }
    const auto& e = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFORMATION*>(state.next);
    state.next = e.NextEntryOffset != 0 ? state.next + e.NextEntryOffset : nullptr;

    const wchar_t* name = e.FileName;
    const size_t length = e.FileNameLength / sizeof(wchar_t);
    if (name[0] == L'.' && (length == 1 || (length == 2 && name[1] == L'.'))) continue;

    const bool plainAscii = AnsiText(name, length, entry.name);
    entry.attributes = e.FileAttributes;
    entry.size = uint64_t(e.EndOfFile.QuadPart);
    entry.creationTime = ToFileTime(e.CreationTime);
    entry.lastAccessTime = ToFileTime(e.LastAccessTime);
    entry.lastWriteTime = ToFileTime(e.LastWriteTime);
    if (e.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      KeepSpelling(e, plainAscii, entry.systemName);
    else
      entry.systemName.clear();
    return FolderStatus{};
  }
}

FolderIdentity IdentityOf(const Folder::State& state) {
  if (!state.identityKnown) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(state.handle, &info)) return FolderIdentity{};
    state.identity =
        FolderIdentity{info.dwVolumeSerialNumber, uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
    state.identityKnown = true;
  }
  return state.identity;
}

void DeleteState(Folder::State* state) noexcept {
  if (state->handle != INVALID_HANDLE_VALUE) CloseHandle(state->handle);
  delete state;
}

}  // namespace detail

size_t OpenFolderLimit() { return 0; }

// Wine's NtQueryDirectoryFile holds one lock for the whole process.
size_t ConcurrentFolderReads() { return Nt().followsLinks ? 1 : 0; }

std::string SystemErrorText(int error) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, DWORD(error), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  if (n == 0 || !text) return "System error " + std::to_string(DWORD(error));
  std::string msg(text, n);
  LocalFree(text);

  // Find the last character going forward, so that a trail byte is never
  // taken for a full stop.
  for (;;) {
    const size_t last = LastCharStart(msg);
    if (last == std::string::npos) break;
    const std::string ch = msg.substr(last);
    if (ch == "\r" || ch == "\n" || ch == " " || ch == "." || ch == "\x81\x42") {  // 0x8142: 。
      msg.erase(last);
      continue;
    }
    break;
  }
  return msg;
}

std::string ProgramFilePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, &buf[0], DWORD(buf.size()));
    if (n == 0) return std::string();
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);
  }
  const size_t cut = buf.find_last_of(L"\\/");
  const std::wstring folder = cut == std::wstring::npos ? std::wstring() : buf.substr(0, cut + 1);
  if (!folder.empty()) {
    programFolderWide = LongPathForm(folder);
    programFolderText = AnsiText(folder.data(), folder.size());
  }
  return AnsiText(buf.data(), buf.size());
}

std::string FullPathName(const std::string& name) {
  std::string buf(MAX_PATH, '\0');
  for (;;) {
    const DWORD n = GetFullPathNameA(name.c_str(), DWORD(buf.size()), &buf[0], nullptr);
    if (n == 0) return name;
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.resize(n);
  }
}

}  // namespace platform
