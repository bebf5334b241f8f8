// Text over Win32: the ANSI code page, which does not change while the
// program runs.
#include "platform/Text.h"
#include "platform/detail/WideTextWin32.h"

#include <windows.h>

#include <string>

namespace platform {

const char* const kPathDelimiters = "\\:";

namespace {
// Lead bytes of the ANSI code page, which does not change while the program
// runs.
struct LeadBytes {
  bool lead[256];
  LeadBytes() {
    for (int c = 0; c < 256; ++c) lead[c] = IsDBCSLeadByte(BYTE(c)) != FALSE;
  }
};
const LeadBytes& Leads() {
  static const LeadBytes table;
  return table;
}
}  // namespace

void AdoptUserLocale() {}

size_t CharSize(const char* s, size_t n) {
  if (n >= 2 && s[1] != '\0' && Leads().lead[static_cast<unsigned char>(s[0])]) return 2;
  return 1;
}

size_t ValidCharSize(const char* s, size_t n) {
  if (!Leads().lead[static_cast<unsigned char>(s[0])]) return 1;
  return n >= 2 && s[1] != '\0' ? 2 : 0;
}

size_t DecodeChar(const char* s, size_t n, char32_t& code) {
  const size_t size = ValidCharSize(s, n);
  if (size == 0) return 0;
  if (static_cast<unsigned char>(*s) < 0x80) {
    code = static_cast<unsigned char>(*s);
    return 1;
  }
  wchar_t wide[2];
  const int units = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, s, int(size), wide, 2);
  if (units == 1) {
    code = char32_t(wide[0]);
  } else if (units == 2 && wide[0] >= 0xD800 && wide[0] < 0xDC00 && wide[1] >= 0xDC00 && wide[1] < 0xE000) {
    code = 0x10000 + ((char32_t(wide[0]) - 0xD800) << 10) + (char32_t(wide[1]) - 0xDC00);
  } else {
    return 0;
  }
  return size;
}

void UpperCaseInPlace(char* s, size_t n) {
  while (n > 0) {
    const DWORD chunk = n > 0x40000000 ? 0x40000000 : DWORD(n);
    CharUpperBuffA(s, chunk);
    s += chunk;
    n -= chunk;
  }
}

namespace detail {

bool WideFromAnsi(const std::string& text, std::wstring& wide) {
  wide.clear();
  if (text.empty()) return true;
  const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0);
  if (n <= 0) return false;
  wide.assign(size_t(n), L'\0');
  MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), &wide[0], n);
  return true;
}

bool AnsiFromWide(const std::wstring& wide, std::string& text) {
  text.clear();
  if (wide.empty()) return true;
  BOOL lossy = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()), nullptr, 0,
                                    nullptr, &lossy);
  if (n <= 0 || lossy) return false;
  text.assign(size_t(n), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()), &text[0], n, nullptr, nullptr);
  return true;
}

}  // namespace detail

std::string FromUtf8(const std::string& utf8) {
  if (utf8.empty()) return std::string();
  const int wlen = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  if (wlen <= 0) return std::string();
  std::wstring wide(size_t(wlen), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &wide[0], wlen);
  // No best-fit look-alikes: what the code page cannot carry becomes '?'.
  const DWORD flags = WC_NO_BEST_FIT_CHARS;
  const int len = WideCharToMultiByte(CP_ACP, flags, wide.data(), wlen, nullptr, 0, "?", nullptr);
  if (len <= 0) return std::string();
  std::string out(size_t(len), '\0');
  WideCharToMultiByte(CP_ACP, flags, wide.data(), wlen, &out[0], len, "?", nullptr);
  return out;
}

std::string FromProgramText(const std::string& cp932) { return cp932; }

}  // namespace platform
