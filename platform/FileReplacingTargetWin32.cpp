// The primitives of a file replacement over Win32 that look at the name on
// disk and write a file in place (FileReplacing.h). A symbolic link is read
// from its reparse point; where the system shows none for it (Wine), from
// the path of the file it opens.
#include "platform/FileReplacing.h"

#include <windows.h>
#include <aclapi.h>
#include <winioctl.h>
#include <winternl.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "platform/detail/FileReplacingSystem.h"
#include "platform/detail/LinksWin32.h"
#include "platform/detail/WideTextWin32.h"

namespace platform {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The layout of a symbolic link's reparse data: the tag, the length of what
// follows the header, the offsets and lengths (bytes) of the substitute and
// print names in the path buffer, the flags, the path buffer.
constexpr size_t kReparseHeaderSize = 8;
constexpr size_t kLinkFieldsSize = 12;  // offsets, lengths and flags, before the path buffer
constexpr ULONG kLinkRelative = 1;      // the name is taken from the link's folder

uint16_t Field16(const unsigned char* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint32_t Field32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

// A name of the system's own space of DOS devices ("\??\C:\x"), or a
// Win32 path in the literal form ("\\?\C:\x"), in the form Win32 calls
// take and normalise; anything else as it is.
std::wstring Win32Form(const std::wstring& name) {
  if (!StartsWith(name, L"\\??\\") && !StartsWith(name, L"\\\\?\\")) return name;
  const std::wstring rest = name.substr(4);
  const wchar_t letter = rest.empty() ? 0 : wchar_t(rest[0] | 0x20);
  if (letter >= L'a' && letter <= L'z' && rest.size() >= 2 && rest[1] == L':' &&
      (rest.size() == 2 || rest[2] == L'\\'))
    return rest;
  if (rest.size() >= 4 && _wcsnicmp(rest.c_str(), L"UNC\\", 4) == 0) return L"\\\\" + rest.substr(4);
  return L"\\\\?\\" + rest;
}

// The root of the volume of a full path: "C:", "\\host\share"; empty
// when it has none of those forms.
std::wstring VolumeRoot(const std::wstring& fullPath) {
  const std::wstring path = Win32Form(fullPath);
  if (path.size() >= 2 && path[1] == L':') return path.substr(0, 2);
  if (!StartsWith(path, L"\\\\")) return std::wstring();
  const size_t host = path.find(L'\\', 2);
  if (host == std::wstring::npos) return path;
  return path.substr(0, path.find(L'\\', host + 1));
}

struct HandleCloser {
  void operator()(void* h) const { CloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

Handle Open(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags) {
  const HANDLE h = CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
  return Handle(h == INVALID_HANDLE_VALUE ? nullptr : h);
}

// The path of the open file as the system has resolved it (every link
// followed), in the literal form ("\\?\..."); empty when the system cannot
// tell.
std::wstring FinalPath(HANDLE h) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(h, &path[0], DWORD(path.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::wstring();
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(n);  // the size asked for, its terminating zero included
  }
}

// A path cut into its folder (as written, its last delimiter kept; empty
// for the current directory) and its last name.
struct PathParts {
  std::wstring folder, name;
  explicit PathParts(const std::wstring& path) {
    const size_t cut = path.find_last_of(L"\\/:");
    folder = cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
    name = path.substr(cut == std::wstring::npos ? 0 : cut + 1);
  }
  // The folder as a path that opens it.
  std::wstring FolderToOpen() const {
    return folder.empty() || folder.back() == L':' ? folder + L"." : folder;
  }
};

// A security descriptor the system allocated (LocalFree).
struct Descriptor {
  PSECURITY_DESCRIPTOR sd = nullptr;
  Descriptor() = default;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (sd) LocalFree(sd);
  }
};

// The user this process runs as (its SID's bytes); empty when unknown.
const std::vector<unsigned char>& CurrentUser() {
  static const std::vector<unsigned char> user = [] {
    std::vector<unsigned char> sid;
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return sid;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
      const PSID owner = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
      const auto* bytes = static_cast<const unsigned char*>(owner);
      sid.assign(bytes, bytes + GetLengthSid(owner));
    }
    CloseHandle(token);
    return sid;
  }();
  return user;
}

bool SameSid(PSID a, PSID b) { return a && b && IsValidSid(a) && IsValidSid(b) && EqualSid(a, b); }

// True when the access rules let everyone make files in the folder: no
// rules at all, or a rule that grants it to Everyone, to every signed-in
// user or to the group of all users (rules that deny are not weighed: a
// folder is taken for shared rather than for closed).
bool OpenToAll(PACL dacl) {
  if (!dacl) return true;
  static const SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY, nt = SECURITY_NT_AUTHORITY;
  PSID everyone = nullptr, signedIn = nullptr, users = nullptr;
  AllocateAndInitializeSid(const_cast<SID_IDENTIFIER_AUTHORITY*>(&world), 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0,
                           0, 0, &everyone);
  AllocateAndInitializeSid(const_cast<SID_IDENTIFIER_AUTHORITY*>(&nt), 1, SECURITY_AUTHENTICATED_USER_RID, 0, 0,
                           0, 0, 0, 0, 0, &signedIn);
  AllocateAndInitializeSid(const_cast<SID_IDENTIFIER_AUTHORITY*>(&nt), 2, SECURITY_BUILTIN_DOMAIN_RID,
                           DOMAIN_ALIAS_RID_USERS, 0, 0, 0, 0, 0, 0, &users);
  bool open = false;
  for (DWORD i = 0; !open && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // Rules that only pass on to what the folder holds say nothing of it.
    if (allowed->Header.AceFlags & INHERIT_ONLY_ACE) continue;
    const PSID who = const_cast<DWORD*>(&allowed->SidStart);
    open = (allowed->Mask & (FILE_ADD_FILE | GENERIC_WRITE | GENERIC_ALL)) != 0 &&
           (SameSid(who, everyone) || SameSid(who, signedIn) || SameSid(who, users));
  }
  for (const PSID sid : {everyone, signedIn, users})
    if (sid) FreeSid(sid);
  return open;
}

// Whether the name `path`, owned by `owner` (nullptr: the system cannot
// tell), lies in a folder that everyone may write and is owned by neither
// this user nor the folder's owner. A folder whose rules cannot be read is
// taken for no shared one.
bool OthersInSharedFolder(const std::wstring& path, PSID owner) {
  const PathParts parts(path);
  Descriptor folder;
  PSID folderOwner = nullptr;
  PACL dacl = nullptr;
  if (GetNamedSecurityInfoW(parts.FolderToOpen().c_str(), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &folderOwner, nullptr, &dacl,
                            nullptr, &folder.sd) != ERROR_SUCCESS ||
      !OpenToAll(dacl))
    return false;
  if (!owner) return true;
  std::vector<unsigned char> user = CurrentUser();
  return !SameSid(owner, user.empty() ? nullptr : user.data()) && !SameSid(owner, folderOwner);
}

// True when the access rules of the folder of `path` let everyone make
// files in it (a folder whose rules cannot be read is taken for one).
bool FolderOpenToAll(const std::wstring& path) {
  const PathParts parts(path);
  Descriptor folder;
  PACL dacl = nullptr;
  if (GetNamedSecurityInfoW(parts.FolderToOpen().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &folder.sd) != ERROR_SUCCESS)
    return true;
  return OpenToAll(dacl);
}

// The same of an open name: its owner read from the handle.
bool OpenedOthersInSharedFolder(const std::wstring& path, HANDLE h) {
  Descriptor own;
  PSID owner = nullptr;
  if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &own.sd) != ERROR_SUCCESS)
    return false;
  return OthersInSharedFolder(path, owner);
}

// The final path of the folder of `parts`, and so the final path its name
// would have if it were no link; empty when the system cannot tell.
std::wstring OwnFinalPath(const PathParts& parts) {
  const Handle folder = Open(parts.FolderToOpen(), FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (!folder) return std::wstring();
  std::wstring path = FinalPath(folder.get());
  if (path.empty()) return path;
  if (path.back() != L'\\') path += L'\\';
  return path + parts.name;
}

// The answer that a name leads to `target`, a full path.
int LinkTo(const std::wstring& target, LinkFacts& link) {
  if (!detail::AnsiFromWide(Win32Form(target), link.text)) return ERROR_NO_UNICODE_TRANSLATION;
  link.isLink = true;
  link.relative = false;
  return 0;
}

// A symbolic link opened as itself: where its reparse data says it leads.
int ReadReparseLink(HANDLE h, const std::wstring& path, LinkFacts& link) {
  const std::unique_ptr<unsigned char[]> data(new unsigned char[MAXIMUM_REPARSE_DATA_BUFFER_SIZE]);
  DWORD size = 0;
  if (!DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.get(), MAXIMUM_REPARSE_DATA_BUFFER_SIZE,
                       &size, nullptr))
    return int(GetLastError());
  std::wstring text;
  bool relative = false;
  if (!detail::SymbolicLinkTarget(data.get(), size, text, relative)) return ERROR_INVALID_REPARSE_DATA;
  if (relative && StartsWith(text, L"\\")) {
    // From the root of the link's own volume, which a path of the link
    // relative to the current directory does not name.
    const DWORD need = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (need == 0) return int(GetLastError());
    std::wstring full(need, L'\0');
    const DWORD n = GetFullPathNameW(path.c_str(), need, &full[0], nullptr);
    if (n == 0 || n >= need) return n == 0 ? int(GetLastError()) : ERROR_FILENAME_EXCED_RANGE;
    full.resize(n);
    text = VolumeRoot(full) + text;
    relative = false;
  }
  if (!detail::AnsiFromWide(text, link.text)) return ERROR_NO_UNICODE_TRANSLATION;
  link.isLink = true;
  link.relative = relative;
  return 0;
}

// Where the system follows links unseen: the name leads elsewhere when the
// file it opened is not the one its folder holds under that name. The
// system has followed the whole chain already, so the answer is its end.
int ReadFollowedLink(HANDLE h, const std::wstring& path, LinkFacts& link) {
  const std::wstring opened = FinalPath(h);
  if (opened.empty()) return 0;
  const std::wstring own = OwnFinalPath(PathParts(path));
  if (own.empty() || opened == own) return 0;
  return LinkTo(opened, link);
}

// True when the folder of `parts` holds its name, yet hides the entry: Wine
// leaves out of a listing an entry whose file it cannot find (a link to a
// file that does not exist). Asked for that name alone, it finds the name
// and then lists nothing ("no more files"), where a name that is not there
// is "no such file".
bool ListedButHidden(const PathParts& parts) {
  using QueryDirectoryFileCall = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG,
                                                  FILE_INFORMATION_CLASS, BOOLEAN, PUNICODE_STRING, BOOLEAN);
  const auto query = reinterpret_cast<QueryDirectoryFileCall>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryDirectoryFile")));
  // A wildcard would make the name a pattern.
  if (!query || parts.name.empty() || parts.name.size() > 255 ||
      parts.name.find_first_of(L"*?<>\"") != std::wstring::npos)
    return false;
  const Handle folder = Open(parts.FolderToOpen(), FILE_LIST_DIRECTORY | SYNCHRONIZE, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS);
  if (!folder) return false;
  std::wstring name = parts.name;
  UNICODE_STRING mask;
  mask.Buffer = &name[0];
  mask.Length = mask.MaximumLength = USHORT(name.size() * sizeof(wchar_t));
  ULONG entry[256];
  IO_STATUS_BLOCK io;
  io.Information = 0;
  const NTSTATUS status = query(folder.get(), nullptr, nullptr, nullptr, &io, entry, sizeof entry,
                                FileNamesInformation, TRUE, &mask, TRUE);
  return status == NTSTATUS(0x80000006L) /* no more files */ && io.Information == 0;
}

// Where the system follows links unseen, a name that opens nothing may be a
// link to a file that does not exist yet. Outside a folder that everyone
// may write, such a link is read by making its file: opened to be made where missing, the name makes the file the
// link leads to, whose path the system then tells. Made empty for this
// look alone, it goes again at once.
int ReadHiddenLink(const std::wstring& path, LinkFacts& link) {
  const PathParts parts(path);
  if (!ListedButHidden(parts)) return 0;
  // In a folder that everyone may write, nobody can tell who made such a
  // link: it is refused as it stands, and nothing is made where it leads
  // (where its planter chose, perhaps where this user may make files but
  // not remove them).
  if (OthersInSharedFolder(path, nullptr)) {
    link.isLink = true;
    link.othersInSharedFolder = true;
    return 0;
  }
  const std::wstring own = OwnFinalPath(parts);
  const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | DELETE, kShareAll, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return int(GetLastError());
  const std::wstring made = FinalPath(file);
  // Only an empty file is taken back: one with data was not made here.
  LARGE_INTEGER size;
  const bool takeBack = GetFileSizeEx(file, &size) && size.QuadPart == 0;
  FILE_DISPOSITION_INFO gone;
  gone.DeleteFile = TRUE;
  const bool marked = takeBack && SetFileInformationByHandle(file, FileDispositionInfo, &gone, sizeof gone);
  CloseHandle(file);
  if (takeBack && !marked && !made.empty()) DeleteFileW(made.c_str());
  if (made.empty()) return ERROR_CANT_RESOLVE_FILENAME;
  if (made == own) return 0;  // the name itself: the hidden entry went meanwhile
  return LinkTo(made, link);
}

}  // namespace

namespace detail {

bool SymbolicLinkTarget(const void* data, size_t size, std::wstring& text, bool& relative) {
  text.clear();
  relative = false;
  const auto* p = static_cast<const unsigned char*>(data);
  if (size < kReparseHeaderSize + kLinkFieldsSize || Field32(p) != uint32_t(IO_REPARSE_TAG_SYMLINK)) return false;
  const size_t length = Field16(p + 4);
  if (length < kLinkFieldsSize || kReparseHeaderSize + length > size) return false;
  const size_t buffer = length - kLinkFieldsSize;  // the path buffer's size
  const size_t offset = Field16(p + 8), bytes = Field16(p + 10);
  if (bytes == 0 || bytes % 2 != 0 || offset % 2 != 0 || offset > buffer || bytes > buffer - offset) return false;
  std::wstring name(bytes / sizeof(wchar_t), L'\0');
  std::memcpy(&name[0], p + kReparseHeaderSize + kLinkFieldsSize + offset, bytes);
  // A zero would end the name early for every call that takes it.
  if (name.find(L'\0') != std::wstring::npos) return false;
  relative = (Field32(p + 16) & kLinkRelative) != 0;
  if (relative)
    text = name;
  else if (StartsWith(name, L"\\??\\"))
    text = Win32Form(name);
  else if (StartsWith(name, L"\\"))
    text = L"\\\\?\\GLOBALROOT" + name;
  else
    return false;
  return true;
}

}  // namespace detail

namespace {

int ReadLinkOf(const std::wstring& wide, LinkFacts& link) {
  // The name itself, never what it leads to, where the system can tell
  // them apart; attributes only, which no sharing refuses.
  const Handle file =
      Open(wide, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
  if (!file) {
    const DWORD error = GetLastError();
    if (error == ERROR_PATH_NOT_FOUND) return 0;
    if (error != ERROR_FILE_NOT_FOUND) return int(error);
    return detail::LinksFollowedUnseen() ? ReadHiddenLink(wide, link) : 0;
  }
  // A reparse point of another kind (a mount point, a file kept in the
  // cloud) is no link; one whose kind cannot be told is taken for none.
  FILE_ATTRIBUTE_TAG_INFO tag;
  if (GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag, sizeof tag) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return tag.ReparseTag == DWORD(IO_REPARSE_TAG_SYMLINK) ? ReadReparseLink(file.get(), wide, link) : 0;
  return detail::LinksFollowedUnseen() ? ReadFollowedLink(file.get(), wide, link) : 0;
}

}  // namespace

int ReadSymbolicLink(const std::string& path, LinkFacts& link) {
  link = LinkFacts{};
  std::wstring wide;
  if (!detail::WideFromAnsi(path, wide)) return ERROR_NO_UNICODE_TRANSLATION;
  if (const int error = ReadLinkOf(wide, link)) return error;
  if (!link.isLink) return 0;
  // Who made the link: its owner, where the system shows the link itself;
  // where it follows links unseen nobody can tell, and a link in a folder
  // that everyone may write is taken for another user's.
  const Handle own = detail::LinksFollowedUnseen()
                         ? Handle()
                         : Open(wide, READ_CONTROL, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
  link.othersInSharedFolder = own ? OpenedOthersInSharedFolder(wide, own.get()) : OthersInSharedFolder(wide, nullptr);
  return 0;
}

bool IsNoNewFileError(int error) { return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT; }

int InspectFile(const std::string& path, FileFacts& facts) {
  facts = FileFacts{};
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : int(error);
  }
  // Whether a file of a name may be written in place is left to the
  // access rules the system checks at the opening (ownedByUser stays). A
  // reparse point that is no symbolic link (ReadSymbolicLink tells those)
  // is a file kept elsewhere, as the cloud's: a regular file all the same.
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    facts.kind = FileKind::kFolder;
    return 0;
  }
  facts.kind = FileKind::kRegular;
  // A read-only file is not written, as Windows refuses it (Wine run by the
  // superuser would write it all the same).
  facts.writable = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
  // Another user's file in a folder that everyone may write.
  std::wstring wide;
  Descriptor own;
  PSID owner = nullptr;
  if (detail::WideFromAnsi(path, wide) &&
      GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                            nullptr, &own.sd) == ERROR_SUCCESS)
    facts.othersInSharedFolder = OthersInSharedFolder(wide, owner);
  // Other users may make files in its folder: one that everyone may write.
  facts.othersMayCreate = !detail::WideFromAnsi(path, wide) || FolderOpenToAll(wide);
  // The number of names and which file it is, from a handle that reads
  // attributes only (which another program's sharing does not refuse);
  // unknown counts as one name, and as a file that cannot be told.
  const HANDLE h = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  // A device or pipe behind the name (a POSIX link to one, under Wine) is
  // never replaced, and here never written into either.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    facts.kind = FileKind::kOther;
    return 0;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(h, &info)) {
    if (info.nNumberOfLinks > 0) facts.links = info.nNumberOfLinks;
    facts.identified = true;
    facts.device = info.dwVolumeSerialNumber;
    facts.file = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  }
  CloseHandle(h);
  return 0;
}

const int kTooManyLinksError = ERROR_CANT_RESOLVE_FILENAME;

int OpenInPlace(const std::string& path, const FileFacts& expected, ReplacementFile& file) {
  // A read-only file is never written, as Windows refuses it; Wine run by
  // the superuser would open it all the same.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) return ERROR_ACCESS_DENIED;
  const HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return int(GetLastError());
  if (GetFileType(h) != FILE_TYPE_DISK || expected.kind != FileKind::kRegular) {
    CloseHandle(h);
    return ERROR_INVALID_PARAMETER;
  }
  // What the links lead to now is what was looked at, or nothing is written.
  BY_HANDLE_FILE_INFORMATION info;
  if (expected.identified &&
      (!GetFileInformationByHandle(h, &info) || info.dwVolumeSerialNumber != expected.device ||
       ((uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow) != expected.file)) {
    CloseHandle(h);
    return kChangedMeanwhileError;
  }
  file.handle = reinterpret_cast<intptr_t>(h);
  return 0;
}

const int kChangedMeanwhileError = ERROR_FILE_INVALID;
// Only a regular file is written in place here: no FIFO is met.
const int kNoReaderError = ERROR_PIPE_NOT_CONNECTED;

const int kStoppedError = ERROR_CANCELLED;
const int kNotWritableError = ERROR_ACCESS_DENIED;

int SizeInPlace(ReplacementFile& file, uint64_t& size) {
  LARGE_INTEGER length;
  if (!GetFileSizeEx(reinterpret_cast<HANDLE>(file.handle), &length)) return int(GetLastError());
  size = uint64_t(length.QuadPart);
  return 0;
}

int SeekInPlace(ReplacementFile& file, uint64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = LONGLONG(offset);
  return SetFilePointerEx(reinterpret_cast<HANDLE>(file.handle), to, nullptr, FILE_BEGIN) ? 0
                                                                                          : int(GetLastError());
}

int TruncateInPlace(ReplacementFile& file, uint64_t size) {
  const HANDLE h = reinterpret_cast<HANDLE>(file.handle);
  LARGE_INTEGER here, zero, to;
  zero.QuadPart = 0;
  to.QuadPart = LONGLONG(size);
  if (!SetFilePointerEx(h, zero, &here, FILE_CURRENT) || !SetFilePointerEx(h, to, nullptr, FILE_BEGIN) ||
      !SetEndOfFile(h))
    return int(GetLastError());
  return SetFilePointerEx(h, here, nullptr, FILE_BEGIN) ? 0 : int(GetLastError());
}

int CloseInPlace(ReplacementFile& file) noexcept {
  if (file.handle == -1) return 0;
  const HANDLE h = reinterpret_cast<HANDLE>(file.handle);
  file.handle = -1;
  return CloseHandle(h) ? 0 : int(GetLastError());
}

}  // namespace platform
