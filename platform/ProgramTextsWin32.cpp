// The program's texts on Windows: Japanese, in the ANSI code page, where it
// has every character of them (932, 65001); English where it does not, so
// that no text of the program shows as question marks.
#include "platform/ProgramTexts.h"

#include "platform/detail/WideTextWin32.h"

#include <windows.h>

namespace platform {
namespace detail {

bool JapaneseProgramText(const std::string& japanese, std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, japanese.data(), int(japanese.size()), nullptr, 0);
  if (n <= 0) return false;
  std::wstring wide(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, japanese.data(), int(japanese.size()), &wide[0], n);
  return AnsiFromWide(wide, text);
}

}  // namespace detail
}  // namespace platform
