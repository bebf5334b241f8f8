// Text over POSIX: the current locale's character set, the plain C locale
// counting as UTF-8; conversions through iconv.
#include "platform/Text.h"

#include <iconv.h>
#include <langinfo.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstring>
#include <cwchar>
#include <cwctype>

namespace platform {

const char kPathSeparator = '/';
namespace {
const char kDelimiters[] = {kPathSeparator, '\0'};
}  // namespace
const char* const kPathDelimiters = kDelimiters;

void AdoptUserLocale() {
  std::setlocale(LC_ALL, "");
  const char* codeset = nl_langinfo(CODESET);
  if (std::strcmp(codeset, "ANSI_X3.4-1968") == 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

size_t ValidCharSize(const char* s, size_t n) {
  if (static_cast<unsigned char>(*s) < 0x80) return 1;
  mbstate_t state{};
  const size_t r = mbrlen(s, n, &state);
  if (r == size_t(-1) || r == size_t(-2) || r == 0) return 0;
  return r < n ? r : n;
}

// glibc's wide characters are Unicode code points in every locale.
static_assert(sizeof(wchar_t) == 4, "wide characters hold code points");

size_t DecodeChar(const char* s, size_t n, char32_t& code) {
  const unsigned char first = static_cast<unsigned char>(*s);
  if (first < 0x80) {
    code = first;
    return 1;
  }
  mbstate_t state{};
  wchar_t wc;
  const size_t r = mbrtowc(&wc, s, n, &state);
  if (r == size_t(-1) || r == size_t(-2) || r == 0) return 0;
  code = char32_t(wc);
  return r;
}

namespace {

// The upper case of the character that begins at `s` (of `n` bytes left),
// in `upper` (at most MB_LEN_MAX bytes), of `upperLength` bytes; returns the
// character's own length. A byte that begins no character is its own upper
// case; so is a character whose upper case the locale cannot write.
size_t UpperOfChar(const char* s, size_t n, char* upper, size_t& upperLength) {
  const unsigned char c = static_cast<unsigned char>(*s);
  upperLength = 1;
  if (c < 0x80) {
    upper[0] = char(std::toupper(c));
    return 1;
  }
  mbstate_t state{};
  wchar_t wc;
  const size_t len = mbrtowc(&wc, s, n, &state);
  if (len == size_t(-1) || len == size_t(-2) || len == 0) {
    upper[0] = *s;
    return 1;
  }
  mbstate_t shift{};
  const size_t m = wcrtomb(upper, wchar_t(std::towupper(wint_t(wc))), &shift);
  if (m == size_t(-1)) {
    std::memcpy(upper, s, len);
    upperLength = len;
  } else {
    upperLength = m;
  }
  return len;
}

}  // namespace

std::string UpperCase(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  char upper[MB_LEN_MAX];
  size_t upperLength = 0;
  for (size_t i = 0; i < text.size();) {
    i += UpperOfChar(text.data() + i, text.size() - i, upper, upperLength);
    out.append(upper, upperLength);
  }
  return out;
}

void UpperCaseInPlace(char* s, size_t n) {
  // A character whose upper case has another length keeps its case: the
  // text cannot grow or shrink here.
  char upper[MB_LEN_MAX];
  size_t upperLength = 0;
  for (size_t i = 0; i < n;) {
    const size_t len = UpperOfChar(s + i, n - i, upper, upperLength);
    if (upperLength == len) std::memcpy(s + i, upper, len);
    i += len;
  }
}

namespace {

// Length of the UTF-8 sequence that the byte c begins (1 for a stray byte).
size_t Utf8Length(unsigned char c) {
  if (c >= 0xF0 && c <= 0xF4) return 4;
  if (c >= 0xE0) return c <= 0xEF ? 3 : 1;
  if (c >= 0xC2) return 2;
  return 1;
}

// `text` from the character set `from` into `to`; what `to` cannot carry, and
// bytes that are no character of `from`, become '?'.
std::string Convert(const char* to, const char* from, const std::string& text,
                    size_t (*charLength)(unsigned char)) {
  iconv_t cd = iconv_open(to, from);
  if (cd == iconv_t(-1)) return text;

  std::string out;
  char buf[512];
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  while (inLeft > 0) {
    char* o = buf;
    size_t oLeft = sizeof buf;
    const size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    out.append(buf, size_t(o - buf));
    if (r != size_t(-1)) break;
    if (errno == E2BIG) continue;
    // A character `to` cannot carry, or bytes that are no character of `from`.
    out += '?';
    if (errno == EINVAL) break;  // cut short at the end
    size_t skip = charLength(static_cast<unsigned char>(*in));
    if (skip > inLeft) skip = inLeft;
    in += skip;
    inLeft -= skip;
  }
  char* o = buf;
  size_t oLeft = sizeof buf;
  iconv(cd, nullptr, nullptr, &o, &oLeft);  // back to the initial shift state
  out.append(buf, size_t(o - buf));
  iconv_close(cd);
  return out;
}

// Length of the code page 932 character that the byte c begins.
size_t Cp932Length(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC) ? 2 : 1; }

// The locale's character set as iconv names it; UTF-8 in the C locale.
const char* TextCodeset() {
  const char* codeset = nl_langinfo(CODESET);
  if (!codeset || std::strcmp(codeset, "ANSI_X3.4-1968") == 0) return "UTF-8";
  return codeset;
}

}  // namespace

std::string FromUtf8(const std::string& utf8) {
  const char* codeset = TextCodeset();
  if (std::strcmp(codeset, "UTF-8") == 0) return utf8;
  return Convert(codeset, "UTF-8", utf8, Utf8Length);
}

std::string FromProgramText(const std::string& cp932) {
  return Convert(TextCodeset(), "CP932", cp932, Cp932Length);
}

}  // namespace platform
