// Under Wine: ntdll's own calls give the POSIX path of a Windows path and
// run a POSIX program to its end.
#include "tests/platform/UnixSide.h"

#include <windows.h>
#include <winternl.h>

#include <stdexcept>
#include <vector>

namespace unixside {

namespace {

using ToUnixCall = NTSTATUS(CDECL*)(const OBJECT_ATTRIBUTES*, char*, ULONG*, UINT);
using SpawnCall = NTSTATUS(CDECL*)(char* const*, int);

template <class Call>
Call WineCall(const char* name) {
  // Null when ntdll does not export `name`, as outside Wine; callers test for that before they
  // call.
  return reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

// The POSIX path of an existing path in the code page.
std::string UnixPathOfExisting(const std::string& path) {
  const auto toUnix = WineCall<ToUnixCall>("wine_nt_to_unix_file_name");
  if (!toUnix) throw std::runtime_error("no POSIX side here");
  std::wstring wide(MAX_PATH * 4, L'\0');
  // Length -1 converts the terminating zero too and counts it, so `wide` ends in a zero; the next
  // call reads it as a C string and stops there.
  wide.resize(MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, &wide[0], int(wide.size())));
  std::wstring full(MAX_PATH * 4, L'\0');
  full.resize(GetFullPathNameW(wide.c_str(), DWORD(full.size()), &full[0], nullptr));
  std::wstring ntPath = L"\\??\\" + full;
  UNICODE_STRING name;
  name.Buffer = &ntPath[0];
  name.Length = name.MaximumLength = USHORT(ntPath.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  std::vector<char> out(4096);
  ULONG size = ULONG(out.size());
  // FILE_OPEN asks for a file that exists, so a missing one ends in the exception, not in a
  // guessed path.
  if (toUnix(&attributes, out.data(), &size, FILE_OPEN) != 0) throw std::runtime_error("no POSIX path for " + path);
  return out.data();
}

// The POSIX path of a path whose folder exists; the last name, plain ASCII,
// need not.
std::string UnixPath(const std::string& path) {
  // For C:\t\new only C:\t is looked up, and "/new" is put after its POSIX path. This is how a
  // link or folder still to be made gets a path.
  const size_t cut = path.find_last_of('\\');
  if (cut == std::string::npos) throw std::runtime_error("no folder in " + path);
  return UnixPathOfExisting(path.substr(0, cut)) + "/" + path.substr(cut + 1);
}

// Runs `script` by /bin/sh with `args` as $1, $2, ..., and waits for it.
void Shell(const char* script, std::vector<std::string> args) {
  const auto spawn = WineCall<SpawnCall>("__wine_unix_spawnvp");
  if (!spawn) throw std::runtime_error("no POSIX side here");
  // The word after the script of sh -c becomes $0; without "sh" here the first argument would be
  // $0 and not $1.
  std::vector<char*> argv = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(script),
                             const_cast<char*>("sh")};
  // `args` is a copy, so its characters may be handed out as char* and stay in place until the
  // spawned shell has ended.
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  // TRUE waits for the shell, whose exit status comes back. The scripts join their steps with &&,
  // so a failed step skips the rest and gives a status other than 0.
  const NTSTATUS status = spawn(argv.data(), TRUE);
  if (status != 0) throw std::runtime_error(std::string("sh -c '") + script + "' ended with " + std::to_string(status));
}

}  // namespace

bool Available() { return WineCall<SpawnCall>("__wine_unix_spawnvp") != nullptr; }

void MakeFolderWithFile(const std::string& parent, const std::string& name, const std::string& file) {
  Shell("mkdir -- \"$1/$2\" && : > \"$1/$2/$3\"", {UnixPath(parent), name, file});
}

void SwapForLink(const std::string& folder, const std::string& away, const std::string& target) {
  Shell("mv -- \"$1\" \"$2\" && ln -s -- \"$3\" \"$1\"", {UnixPath(folder), UnixPath(away), UnixPath(target)});
}

void SwapFile(const std::string& path, const std::string& away, const std::string& text) {
  // printf %s writes the text as it is and adds no newline; a % or backslash in it is not
  // interpreted, since it is an argument and not the format.
  Shell("mv -- \"$1\" \"$2\" && printf %s \"$3\" > \"$1\"", {UnixPath(path), UnixPath(away), text});
}

void RemoveTree(const std::string& path) { Shell("rm -rf -- \"$1\"", {UnixPath(path)}); }

std::string PosixPath(const std::string& path) { return UnixPath(path); }

void MakeLink(const std::string& path, const std::string& text) {
  // The text goes in untranslated, unlike the target in SwapForLink, because it is what the link
  // itself will hold.
  Shell("ln -s -- \"$2\" \"$1\"", {UnixPath(path), text});
}

bool IsLinkTo(const std::string& path, const std::string& text) {
  try {
    // -L comes first, so an ordinary file or a missing path fails the test. Shell throws on any
    // status but 0, and that exception is the answer false.
    Shell("[ -L \"$1\" ] && [ \"$(readlink -- \"$1\")\" = \"$2\" ]", {UnixPath(path), text});
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

}  // namespace unixside
