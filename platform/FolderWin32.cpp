// Folders and paths over Win32: the starting folder is opened by the long
// form of its path (\\?\...), so that no name and no length is beyond reach;
// every folder below it is opened by name relative to its parent's handle and read
// by blocks of entries. Texts are in the ANSI code page.
#include "platform/Folder.h"

#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <type_traits>

#include "platform/Text.h"
#include "platform/detail/FolderSystem.h"
#include "platform/detail/LinksWin32.h"
#include "platform/detail/WideTextWin32.h"

namespace platform {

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

// The program file's path as the system spells it; empty when unknown.
std::wstring ModuleFileName() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, &buf[0], DWORD(buf.size()));
    if (n == 0) return std::wstring();
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// The program's folder as the system spells it (\\?\ form) and as the
// program sees it, both ending with a separator; empty when the program's
// path has no folder. Looked up once, on the first resolution of a path.
struct ProgramFolderForms {
  std::wstring wide;
  std::string text;
};

const ProgramFolderForms& ProgramFolder() {
  static const ProgramFolderForms forms = [] {
    ProgramFolderForms f;
    const std::wstring path = ModuleFileName();
    const size_t cut = path.find_last_of(L"\\/");
    if (cut != std::wstring::npos) {
      const std::wstring folder = path.substr(0, cut + 1);
      f.wide = LongPathForm(folder);
      f.text = AnsiText(folder.data(), folder.size());
    }
    return f;
  }();
  return forms;
}

// The \\?\ form of a folder text, ending with a separator; false when the
// text names no path.
bool FolderPathOf(const std::string& text, std::wstring& out) {
  std::string rest = text;
  std::wstring head;
  // A path in the program's folder keeps the folder's own spelling, which
  // the code page may lack.
  const ProgramFolderForms& program = ProgramFolder();
  if (!program.text.empty()) {
    const std::string& p = program.text;
    if (text.compare(0, p.size(), p) == 0) {
      head = program.wide;
      rest = text.substr(p.size());
    } else if (text.size() + 1 == p.size() && p.compare(0, text.size(), text) == 0) {
      head = program.wide;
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
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:  // STATUS_INSUFFICIENT_RESOURCES of the NT calls
      return {FolderStatus::kNoMemory, int(error)};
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
// ID the listing gave (8 bytes; 0 where the system gives none, as Wine for a
// folder on another device), how the folder is reached (kByName: by
// `spelling`, its exact name; kOddName: its name holds a character no NT
// name holds, so by its file ID, else by `spelling`, its short name), then
// that wide spelling, unless it is `name` itself (plain ASCII). Files keep
// nothing: the seam never opens a file by its entry.
constexpr size_t kIdSize = sizeof(uint64_t);
constexpr char kByName = 'n', kOddName = 'o';
constexpr size_t kHeadSize = kIdSize + 1;

// True for a character that no NT name holds, which Wine still shows in the
// names of a POSIX file system.
bool OutsideNtNames(wchar_t c) {
  return c < 0x20 || c == L'"' || c == L'*' || c == L'/' || c == L'<' || c == L'>' || c == L'?' ||
         c == L'\\' || c == L'|';
}

void KeepSpelling(const FILE_ID_BOTH_DIR_INFORMATION& e, bool plainAscii, std::string& record) {
  const wchar_t* spelling = e.FileName;
  size_t length = e.FileNameLength / sizeof(wchar_t);
  char how = kByName;
  if (std::any_of(spelling, spelling + length, OutsideNtNames)) {
    how = kOddName;
    spelling = e.ShortName;
    length = e.ShortNameLength / sizeof(wchar_t);
  } else if (plainAscii) {
    length = 0;
  }
  record.resize(kHeadSize + length * sizeof(wchar_t));
  const uint64_t id = uint64_t(e.FileId.QuadPart);
  std::memcpy(&record[0], &id, kIdSize);
  record[kIdSize] = how;
  if (length != 0) std::memcpy(&record[kHeadSize], spelling, length * sizeof(wchar_t));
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

namespace {

// How an entry's folder is reached, from the seam's record of it.
struct Spelling {
  uint64_t id = 0;
  bool odd = false;          // its name holds a character no NT name holds
  std::wstring name;         // the name to open it by (the short name when odd)
  std::wstring listedName;   // its name as the listing gave it

  // Whether the folder can be opened at all: by a name, or by its file ID.
  bool Opens() const { return !name.empty() || (odd && id != 0); }
};

Spelling SpellingOf(const FolderEntry& entry) {
  Spelling s;
  const std::string& record = entry.systemName;
  if (record.size() >= kHeadSize) {
    std::memcpy(&s.id, record.data(), kIdSize);
    s.odd = record[kIdSize] == kOddName;
    s.name.resize((record.size() - kHeadSize) / sizeof(wchar_t));
    if (!s.name.empty()) std::memcpy(&s.name[0], record.data() + kHeadSize, s.name.size() * sizeof(wchar_t));
  }
  std::wstring text;
  detail::WideFromAnsi(entry.name, text);
  s.listedName = s.odd || s.name.empty() ? text : s.name;
  if (s.name.empty() && !s.odd) s.name = text;
  // A separator would make the name a path below the parent.
  if (s.name.find_first_of(L"\\/") != std::wstring::npos || s.name.size() * sizeof(wchar_t) > 0xFFFE)
    s.name.clear();
  return s;
}

NTSTATUS OpenRelative(HANDLE root, const void* name, size_t bytes, ULONG attributes, ULONG options,
                      HANDLE& handle) {
  UNICODE_STRING text;
  text.Buffer = static_cast<PWSTR>(const_cast<void*>(name));
  text.Length = text.MaximumLength = USHORT(bytes);
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, &text, attributes, root, nullptr);
  IO_STATUS_BLOCK io;
  handle = nullptr;
  return Nt().openFile(&handle, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, &object, &io,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT |
                           FILE_OPEN_FOR_BACKUP_INTENT | options);
}

// Opens the folder of an entry below `parent`, as itself: by its exact name,
// case and all, as the listing gave it; a name no NT name can hold by the
// file ID, which names that folder alone, else by its short name, which
// may name another folder too (`byName` false).
NTSTATUS OpenEntry(HANDLE parent, const Spelling& spelling, HANDLE& handle, bool& byName) {
  byName = !spelling.odd;
  if (byName) return OpenRelative(parent, spelling.name.data(), spelling.name.size() * sizeof(wchar_t), 0, 0, handle);
  if (spelling.id != 0) {
    const NTSTATUS status = OpenRelative(parent, &spelling.id, sizeof spelling.id, 0, FILE_OPEN_BY_FILE_ID, handle);
    if (NT_SUCCESS(status) || StatusOf(ErrorOf(status)).kind == FolderStatus::kGone) {
      byName = true;  // the ID is the folder's own
      return status;
    }
  }
  if (spelling.name.empty()) return NTSTATUS(0xC0000033L);  // STATUS_OBJECT_NAME_INVALID: no spelling left
  // Short names are matched only without regard to case.
  return OpenRelative(parent, spelling.name.data(), spelling.name.size() * sizeof(wchar_t), OBJ_CASE_INSENSITIVE, 0,
                      handle);
}

// The path of what `handle` is open on, as the system resolves it (links
// taken); empty when it cannot tell.
std::wstring FinalPathOf(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(handle, &path[0], DWORD(path.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::wstring();
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(n);
  }
}

// True when `handle` is open on the folder `name` of `parent` itself, not
// on a folder a link there leads to: where the system follows links
// unseen, the resolved path tells. Asked anew each time (rare: for
// reparse points only), as several threads may open below one parent.
bool LiesInItsFolder(const Folder::State& parent, HANDLE handle, const std::wstring& name) {
  const std::wstring folder = FinalPathOf(parent.handle);
  if (folder.empty() || name.empty()) return false;
  std::wstring expected = folder;
  if (expected.back() != L'\\') expected += L'\\';
  return FinalPathOf(handle) == expected + name;
}

// The volume a mounted-volume reparse point of the open `handle` names
// ("\??\Volume{...}\"); empty for any other reparse point (a junction, a
// link) and for none.
std::wstring MountedVolumeOf(HANDLE handle) {
  std::unique_ptr<uint64_t[]> data(new uint64_t[MAXIMUM_REPARSE_DATA_BUFFER_SIZE / sizeof(uint64_t)]);
  DWORD size = 0;
  std::wstring volume;
  if (DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.get(), MAXIMUM_REPARSE_DATA_BUFFER_SIZE,
                      &size, nullptr))
    detail::MountedVolumeTarget(data.get(), size, volume);
  return volume;
}

// Whether the listed folder `e`, a reparse point, is a folder on which
// another volume is mounted rather than a link: on Windows its reparse
// data names a volume; where the system follows links unseen and shows
// mount points as reparse points (Wine), it lies where its name says.
bool IsMountedVolume(const Folder::State& folder, const FolderEntry& entry, const FILE_ID_BOTH_DIR_INFORMATION& e) {
  if (!Nt().followsLinks && e.EaSize != IO_REPARSE_TAG_MOUNT_POINT) return false;  // the tag, for a reparse point
  const Spelling spelling = SpellingOf(entry);
  if (!spelling.Opens()) return false;
  HANDLE handle = nullptr;
  bool byName = true;
  if (!NT_SUCCESS(OpenEntry(folder.handle, spelling, handle, byName))) return false;
  const bool mounted = Nt().followsLinks ? byName && LiesInItsFolder(folder, handle, spelling.listedName)
                                         : !MountedVolumeOf(handle).empty();
  CloseHandle(handle);
  return mounted;
}

// Opens the root of the volume mounted on the folder of `spelling` below
// `parent`, by the volume's own name as the mount point gives it now.
FolderStatus OpenMountedVolume(const Folder::State& parent, const Spelling& spelling, Folder::State*& state) {
  HANDLE point = nullptr;
  bool byName = true;
  NTSTATUS status = OpenEntry(parent.handle, spelling, point, byName);
  if (!NT_SUCCESS(status)) return StatusOf(ErrorOf(status));
  std::wstring volume = MountedVolumeOf(point);
  CloseHandle(point);
  if (volume.empty()) return FolderStatus{FolderStatus::kGone, ERROR_PATH_NOT_FOUND};  // no longer a mount point
  HANDLE handle = nullptr;
  status = OpenRelative(nullptr, volume.data(), volume.size() * sizeof(wchar_t), 0, 0, handle);
  if (!NT_SUCCESS(status)) return StatusOf(ErrorOf(status));
  auto* s = new Folder::State;
  s->handle = handle;
  state = s;
  return FolderStatus{};
}

}  // namespace

namespace detail {

bool MountedVolumeTarget(const void* data, size_t size, std::wstring& volume) {
  // Tag, data length, reserved; then the substitute name's offset and
  // length, the print name's, and the names.
  constexpr size_t kHeader = 8, kFields = 8;
  volume.clear();
  const auto* p = static_cast<const unsigned char*>(data);
  const auto field16 = [p](size_t at) { return size_t(p[at]) | size_t(p[at + 1]) << 8; };
  if (size < kHeader + kFields) return false;
  uint32_t tag;
  std::memcpy(&tag, p, sizeof tag);
  if (tag != uint32_t(IO_REPARSE_TAG_MOUNT_POINT)) return false;
  const size_t length = field16(4);
  if (length < kFields || kHeader + length > size) return false;
  const size_t buffer = length - kFields, offset = field16(8), bytes = field16(10);
  if (bytes == 0 || bytes % 2 != 0 || offset % 2 != 0 || offset > buffer || bytes > buffer - offset) return false;
  std::wstring name(bytes / sizeof(wchar_t), L'\0');
  std::memcpy(&name[0], p + kHeader + kFields + offset, bytes);
  // \??\Volume{GUID}\ and nothing more: a junction names a folder.
  static const wchar_t kStart[] = L"\\??\\Volume{";
  const size_t start = std::wcslen(kStart);
  if (name.size() != start + 36 + 2 || name.compare(0, start, kStart) != 0 || name.compare(start + 36, 2, L"}\\") != 0)
    return false;
  for (size_t i = start; i < start + 36; ++i) {
    const wchar_t c = name[i];
    const bool dash = i - start == 8 || i - start == 13 || i - start == 18 || i - start == 23;
    if (dash ? c != L'-' : !std::iswxdigit(c)) return false;
  }
  volume = name;
  return true;
}

}  // namespace detail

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
  const Spelling spelling = SpellingOf(entry);
  if (!spelling.Opens()) return FolderStatus{FolderStatus::kFailed, ERROR_INVALID_NAME};
  if (entry.mountedVolume && !Nt().followsLinks) return OpenMountedVolume(parent, spelling, state);

  HANDLE handle = nullptr;
  bool byName = true;
  const NTSTATUS status = OpenEntry(parent.handle, spelling, handle, byName);
  if (!NT_SUCCESS(status)) {
    const DWORD error = ErrorOf(status);
    // The folder is there, but no spelling of its name opens it.
    if (error == ERROR_INVALID_NAME) return FolderStatus{FolderStatus::kFailed, int(error)};
    return StatusOf(error);
  }
  // A link is never the folder: opened as itself it shows as a reparse
  // point; where the system follows it all the same, the folder it leads
  // to has another file ID than the listed one, or, where the listing gives
  // none (another device), lies elsewhere than its name says.
  IO_STATUS_BLOCK io;
  FILE_INTERNAL_INFORMATION internal;
  const bool idKnown = NT_SUCCESS(
      Nt().queryInformationFile(handle, &io, &internal, sizeof internal, FileInternalInformation));
  const uint64_t id = uint64_t(internal.IndexNumber.QuadPart);
  bool isFolder = true;
  if (Nt().followsLinks) {
    if (spelling.id != 0)
      isFolder = idKnown && id == spelling.id;
    else if (entry.mountedVolume)
      isFolder = LiesInItsFolder(parent, handle, spelling.listedName);
  } else {
    FILE_ATTRIBUTE_TAG_INFORMATION tag;
    isFolder = NT_SUCCESS(Nt().queryInformationFile(handle, &io, &tag, sizeof tag, FileAttributeTagInformation)) &&
               !(tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  }
  if (!isFolder) {
    CloseHandle(handle);
    // Its own name leads elsewhere: it was replaced since it was listed. A
    // short name that reaches another folder names two; this one cannot
    // be reached, which the walk tells.
    return byName ? FolderStatus{FolderStatus::kGone, ERROR_PATH_NOT_FOUND}
                  : FolderStatus{FolderStatus::kFailed, ERROR_INVALID_NAME};
  }
  auto* s = new Folder::State;
  s->handle = handle;
  // A folder opened as itself, never through a link, lies on its parent's
  // volume: only its file ID is asked. Asking every folder's volume would
  // cost Wine a round trip to its volume manager each. A folder on another
  // device is asked for both when its identity is first needed. A volume's
  // serial number may be 0 (Wine gives 0 for most Linux file systems).
  const FolderIdentity parentIdentity = IdentityOf(parent);
  if (idKnown && parent.identityKnown && spelling.id != 0) {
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
        if (end) return FolderStatus{FolderStatus::kEnd, 0};
        const FolderStatus failed = StatusOf(ErrorOf(status));
        return failed.kind == FolderStatus::kNoMemory ? failed : ReadFailed(failed.error);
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
    entry.mountedVolume = false;
    if (e.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      KeepSpelling(e, plainAscii, entry.systemName);
      if (e.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) entry.mountedVolume = IsMountedVolume(state, entry, e);
    } else {
      entry.systemName.clear();
    }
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

void RaiseOpenFileLimit() {}

size_t OpenFolderLimit() { return 0; }

// Wine's NtQueryDirectoryFile holds one lock for the whole process.
size_t ConcurrentFolderReads() { return detail::ConcurrentReadsInForce(Nt().followsLinks ? 1 : 0); }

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
  const std::wstring path = ModuleFileName();
  return path.empty() ? std::string() : AnsiText(path.data(), path.size());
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
