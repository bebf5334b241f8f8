// Folders and paths over Win32: a folder is read with the wide find calls
// in the \\?\ form of its path, so that no name and no length is beyond
// reach; texts are in the ANSI code page.
#include "platform/Folder.h"

#include <windows.h>

#include <cwchar>

#include "platform/Text.h"
#include "platform/detail/FolderSystem.h"

namespace platform {

const char kPathSeparator = '\\';

namespace {

FileTime ToFileTime(const FILETIME& ft) { return FileTime{ft.dwLowDateTime, ft.dwHighDateTime}; }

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
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, int(length), nullptr, 0,
                                    "?", nullptr);
  if (n <= 0) {
    out.assign(length, '?');
    return false;
  }
  out.resize(size_t(n));
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, int(length), &out[0], n, "?", nullptr);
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
  if (!rest.empty()) {
    const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, rest.data(), int(rest.size()),
                                      nullptr, 0);
    if (n <= 0) return false;
    wide.assign(size_t(n), L'\0');
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, rest.data(), int(rest.size()), &wide[0], n);
  }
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

}  // namespace

struct Folder::State {
  HANDLE find = INVALID_HANDLE_VALUE;
  std::wstring path;  // \\?\ form, ending with a separator
  WIN32_FIND_DATAW pending;  // the first entry, read when the folder was opened
  bool hasPending = false;
  bool done = false;
};

namespace detail {

const int kFolderNotOpenError = ERROR_INVALID_HANDLE;

namespace {
FolderStatus OpenWidePath(std::wstring path, Folder::State*& state) {
  auto* s = new Folder::State;
  s->path = std::move(path);
  const std::wstring pattern = s->path + L"*";
  s->find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &s->pending, FindExSearchNameMatch,
                             nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (s->find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) {  // that one: a folder without entries
      delete s;
      return StatusOf(error);
    }
    s->done = true;
  } else {
    s->hasPending = true;
  }
  state = s;
  return FolderStatus{};
}
}  // namespace

FolderStatus OpenFolderState(const std::string& path, Folder::State*& state) {
  std::wstring wide;
  if (!FolderPathOf(path, wide)) return StatusOf(GetLastError());
  return OpenWidePath(std::move(wide), state);
}

FolderStatus OpenChildState(const Folder::State& parent, const FolderEntry& entry, Folder::State*& state) {
  std::wstring path = parent.path;
  if (entry.systemName.empty()) {
    path.append(entry.name.begin(), entry.name.end());  // plain ASCII
  } else {
    path.append(reinterpret_cast<const wchar_t*>(entry.systemName.data()),
                entry.systemName.size() / sizeof(wchar_t));
  }
  path += L'\\';
  return OpenWidePath(std::move(path), state);
}

FolderStatus NextEntry(Folder::State& state, FolderEntry& entry) {
  if (state.done) return FolderStatus{FolderStatus::kEnd, 0};
  WIN32_FIND_DATAW& w = state.pending;
  for (;;) {
    if (state.hasPending) {
      state.hasPending = false;
    } else if (!FindNextFileW(state.find, &w)) {
      const DWORD error = GetLastError();
      state.done = true;
      if (error == ERROR_NO_MORE_FILES) return FolderStatus{FolderStatus::kEnd, 0};
      return ReadFailed(int(error));
    }
    const wchar_t* name = w.cFileName;
    if (IsSelfOrParent(name)) continue;

    const size_t length = wcslen(name);
    if (AnsiText(name, length, entry.name))
      entry.systemName.clear();
    else
      entry.systemName.assign(reinterpret_cast<const char*>(name), length * sizeof(wchar_t));
    entry.attributes = w.dwFileAttributes;
    entry.size = uint64_t(w.nFileSizeHigh) << 32 | w.nFileSizeLow;
    entry.creationTime = ToFileTime(w.ftCreationTime);
    entry.lastAccessTime = ToFileTime(w.ftLastAccessTime);
    entry.lastWriteTime = ToFileTime(w.ftLastWriteTime);
    return FolderStatus{};
  }
}

FolderIdentity IdentityOf(const Folder::State& /*state*/) { return FolderIdentity{}; }

void DeleteState(Folder::State* state) noexcept {
  if (state->find != INVALID_HANDLE_VALUE) FindClose(state->find);
  delete state;
}

}  // namespace detail

size_t OpenFolderLimit() { return 0; }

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
