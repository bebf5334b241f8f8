// The minimal Windows walker: the least a Win32 program must do to write the
// same list as Fennory.exe. FindFirstFileA/FindNextFileA recursion over
// "*.*", folders whose name begins with a dot skipped, every file's
// last-write time through FileTimeToLocalFileTime and FileTimeToDosDateTime,
// one line "folder\,name,MM/DD/YYYY HH:MM:SS" (the date alone at midnight)
// with CR LF appended to one buffer, the buffer written once.
//
//   wine_walker [ROOT [OUTPUT]]   (ROOT defaults to the program's folder,
//                                  OUTPUT to FileList.csv)
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string out;

inline char* Two(char* p, unsigned v) {
  p[0] = char('0' + v / 10);
  p[1] = char('0' + v % 10);
  return p + 2;
}

void AppendTime(const FILETIME& utc) {
  FILETIME local;
  WORD date = 0, time = 0;
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToDosDateTime(&local, &date, &time)) {
    out += "?";
    return;
  }
  char buf[24];
  char* p = Two(buf, (date >> 5) & 15);
  *p++ = '/';
  p = Two(p, date & 31);
  *p++ = '/';
  const unsigned year = 1980 + (date >> 9);
  p = Two(p, year / 100);
  p = Two(p, year % 100);
  if (time != 0) {
    *p++ = ' ';
    p = Two(p, time >> 11);
    *p++ = ':';
    p = Two(p, (time >> 5) & 63);
    *p++ = ':';
    p = Two(p, 2 * (time & 31));
  }
  out.append(buf, size_t(p - buf));
}

// Walks the folder whose path (ending with a backslash) is path.
void Walk(std::string& path) {
  const size_t keep = path.size();
  path += "*.*";
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(path.c_str(), &data);
  path.resize(keep);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (data.cFileName[0] == '.') continue;
      path += data.cFileName;
      path += '\\';
      Walk(path);
      path.resize(keep);
      continue;
    }
    out += path;
    out += ',';
    out += data.cFileName;
    out += ',';
    AppendTime(data.ftLastWriteTime);
    out += "\r\n";
  } while (FindNextFileA(find, &data));
  FindClose(find);
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  if (argc >= 2) {
    path = argv[1];
  } else {
    char self[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
    path.assign(self, n);
    path.resize(path.find_last_of("\\:") + 1);
  }
  if (path.empty() || path.back() != '\\') path += '\\';
  out.reserve(1 << 20);
  Walk(path);
  const char* output = argc >= 3 ? argv[2] : "FileList.csv";
  HANDLE file = CreateFileA(output, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  DWORD written = 0;
  if (file == INVALID_HANDLE_VALUE ||
      !WriteFile(file, out.data(), DWORD(out.size()), &written, nullptr) ||
      written != out.size()) {
    std::fprintf(stderr, "cannot write %s\n", output);
    return 1;
  }
  CloseHandle(file);
  return 0;
}
