// Test helper: prints every resource of a program file as one line
// "TYPE NAME LANGUAGE" (numbers in hexadecimal, names as they stand).
//   ResourceLanguages PROGRAM
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string IdText(LPCSTR id) {
  if (IS_INTRESOURCE(id)) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%x", unsigned(reinterpret_cast<ULONG_PTR>(id)));
    return buf;
  }
  return id;
}

BOOL CALLBACK OnLanguage(HMODULE, LPCSTR type, LPCSTR name, WORD language, LONG_PTR) {
  std::printf("%s %s %04x\n", IdText(type).c_str(), IdText(name).c_str(), unsigned(language));
  return TRUE;
}

BOOL CALLBACK OnName(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR) {
  EnumResourceLanguagesA(module, type, name, OnLanguage, 0);
  return TRUE;
}

BOOL CALLBACK OnType(HMODULE module, LPSTR type, LONG_PTR) {
  EnumResourceNamesA(module, type, OnName, 0);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const HMODULE module = LoadLibraryExA(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return 3;
  if (!EnumResourceTypesA(module, OnType, 0)) return 4;
  std::fflush(stdout);
  return 0;
}
