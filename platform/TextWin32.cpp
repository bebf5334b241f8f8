// Text over Win32: the ANSI code page, which does not change while the
// program runs: a code page of single and double bytes (932 on the systems
// the program is made for), or UTF-8 (65001, on a Windows set to use UTF-8),
// whose characters the lead-byte table cannot describe.
#include "platform/Text.h"
#include "platform/detail/WideTextWin32.h"

#include <windows.h>

#include <cstring>
#include <string>

namespace platform {

const char kPathSeparator = '\\';
namespace {
const char kDelimiters[] = {kPathSeparator, ':', '\0'};  // and a drive's colon
}  // namespace
const char* const kPathDelimiters = kDelimiters;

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

UINT AnsiCodePage() {
  static const UINT codePage = GetACP();
  return codePage;
}

bool AnsiIsUtf8() { return AnsiCodePage() == CP_UTF8; }

// The length of the well-formed UTF-8 character at s[0..n) (n at least 1):
// no overlong form, no surrogate, nothing above U+10FFFF; 0 when none
// begins there.
size_t Utf8CharSize(const char* text, size_t n) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  const unsigned char c = s[0];
  if (c < 0x80) return 1;
  size_t size;
  if (c >= 0xC2 && c <= 0xDF) {
    size = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    size = 3;
  } else if (c >= 0xF0 && c <= 0xF4) {
    size = 4;
  } else {
    return 0;
  }
  if (n < size) return 0;
  for (size_t i = 1; i < size; ++i)
    if ((s[i] & 0xC0) != 0x80) return 0;
  if ((c == 0xE0 && s[1] < 0xA0) || (c == 0xED && s[1] >= 0xA0) || (c == 0xF0 && s[1] < 0x90) ||
      (c == 0xF4 && s[1] >= 0x90))
    return 0;
  return size;
}

// The flags for WideCharToMultiByte into the ANSI code page that refuse
// look-alikes: UTF-8, which has every character, takes none (nor a default
// character).
DWORD NoBestFitFlags() { return AnsiIsUtf8() ? 0 : WC_NO_BEST_FIT_CHARS; }
}  // namespace

void AdoptUserLocale() {}

size_t ValidCharSize(const char* s, size_t n) {
  if (AnsiIsUtf8()) return Utf8CharSize(s, n);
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

namespace {

// The code page's upper-casing of s[0..n), in place: under UTF-8 only for
// text without a byte above 0x7F, as the system writes its upper-cased
// text into the same bytes, whatever length it takes.
void SystemUpperCaseInPlace(char* s, size_t n) {
  while (n > 0) {
    const DWORD chunk = n > 0x40000000 ? 0x40000000 : DWORD(n);
    CharUpperBuffA(s, chunk);
    s += chunk;
    n -= chunk;
  }
}

// The UTF-8 upper case of the well-formed character s[0..size) into `out`
// (up to 8 bytes); its length, or 0 when it has none of its own.
size_t Utf8UpperChar(const char* s, size_t size, char* out) {
  wchar_t wide[2];
  const int units = MultiByteToWideChar(CP_UTF8, 0, s, int(size), wide, 2);
  if (units <= 0) return 0;
  CharUpperBuffW(wide, DWORD(units));
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, units, out, 8, nullptr, nullptr);
  return n > 0 ? size_t(n) : 0;
}

// Under UTF-8: each character of text[0..n) upper-cased, handed to
// put(upper, its length, the original, its length), a run of plain ASCII at
// a time where it can.
template <class Put>
void EachUtf8Upper(const char* text, size_t n, Put put) {
  size_t i = 0;
  while (i < n) {
    size_t run = i;
    while (run < n && static_cast<unsigned char>(text[run]) < 0x80) ++run;
    if (run > i) {
      std::string ascii(text + i, run - i);
      SystemUpperCaseInPlace(&ascii[0], ascii.size());
      put(ascii.data(), ascii.size(), text + i, run - i);
      i = run;
      continue;
    }
    const size_t size = Utf8CharSize(text + i, n - i);
    if (size == 0) {  // not a character: the byte as it is
      put(text + i, 1, text + i, 1);
      ++i;
      continue;
    }
    char upper[8];
    const size_t m = Utf8UpperChar(text + i, size, upper);
    if (m == 0) {
      put(text + i, size, text + i, size);
    } else {
      put(upper, m, text + i, size);
    }
    i += size;
  }
}

}  // namespace

void UpperCaseInPlace(char* s, size_t n) {
  if (!AnsiIsUtf8()) {
    SystemUpperCaseInPlace(s, n);
    return;
  }
  char* at = s;
  EachUtf8Upper(s, n, [&at](const char* upper, size_t m, const char* original, size_t size) {
    if (m == size && upper != original) std::memcpy(at, upper, m);
    at += size;
  });
}

std::string UpperCase(const std::string& text) {
  std::string out;
  if (!AnsiIsUtf8()) {
    // Single and double bytes: a character's upper case is as long as it.
    out = text;
    if (!out.empty()) SystemUpperCaseInPlace(&out[0], out.size());
    return out;
  }
  out.reserve(text.size() + 8);
  EachUtf8Upper(text.data(), text.size(),
                [&out](const char* upper, size_t m, const char*, size_t) { out.append(upper, m); });
  return out;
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
  // UTF-8 lacks only unpaired surrogates, which WC_ERR_INVALID_CHARS refuses.
  BOOL lossy = FALSE;
  const DWORD flags = AnsiIsUtf8() ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL* const lossyOut = AnsiIsUtf8() ? nullptr : &lossy;
  const int n = WideCharToMultiByte(CP_ACP, flags, wide.data(), int(wide.size()), nullptr, 0, nullptr, lossyOut);
  if (n <= 0 || lossy) return false;
  text.assign(size_t(n), '\0');
  WideCharToMultiByte(CP_ACP, flags, wide.data(), int(wide.size()), &text[0], n, nullptr, nullptr);
  return true;
}

bool AnsiFromWideOrQuestionMarks(const wchar_t* wide, size_t length, std::string& text) {
  text.clear();
  if (length == 0) return true;
  std::wstring marked;
  const char* defaultChar = "?";
  if (AnsiIsUtf8()) {
    // UTF-8 takes no default character: an unpaired surrogate, the one
    // thing it lacks, is made a '?' beforehand.
    defaultChar = nullptr;
    marked.assign(wide, length);
    for (size_t i = 0; i < length; ++i) {
      const wchar_t c = marked[i];
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < length && marked[i + 1] >= 0xDC00 && marked[i + 1] < 0xE000) {
        ++i;
      } else if (c >= 0xD800 && c < 0xE000) {
        marked[i] = L'?';
      }
    }
    wide = marked.data();
  }
  const int n = WideCharToMultiByte(CP_ACP, NoBestFitFlags(), wide, int(length), nullptr, 0, defaultChar, nullptr);
  if (n <= 0) return false;
  text.assign(size_t(n), '\0');
  WideCharToMultiByte(CP_ACP, NoBestFitFlags(), wide, int(length), &text[0], n, defaultChar, nullptr);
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
  std::string out;
  detail::AnsiFromWideOrQuestionMarks(wide.data(), wide.size(), out);
  return out;
}

std::string FromProgramText(const std::string& cp932) {
  if (AnsiCodePage() == 932 || cp932.empty()) return cp932;
  const int n = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, cp932.data(), int(cp932.size()), nullptr, 0);
  if (n <= 0) return cp932;
  std::wstring wide(size_t(n), L'\0');
  MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, cp932.data(), int(cp932.size()), &wide[0], n);
  // A code page that lacks one of its characters gets the code-page-932
  // bytes rather than a row of question marks.
  std::string text;
  return detail::AnsiFromWide(wide, text) ? text : cp932;
}

}  // namespace platform
