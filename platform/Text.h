// Text in the code page of the system: the character sizes, upper case and
// conversions the program needs, with one implementation over POSIX
// (TextPosix.cpp) and one over Win32 (TextWin32.cpp), and the scans built on
// them (TextScan.cpp, portable).
//
// Texts are byte strings in the system's ANSI code page on Windows and in the
// current locale's character set on POSIX.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// The folder separator of this system: '\\' on Windows, '/' on POSIX.
extern const char kPathSeparator;
// The bytes after which a program path is cut to get its folder: the
// separator, and on Windows the colon after a drive letter too.
extern const char* const kPathDelimiters;

// Makes the user's locale settings those of this process, once, at start-up.
// POSIX: the locale the environment names; in the plain C locale, text is
// read as UTF-8. Windows: the thread's locale is already the user's.
void AdoptUserLocale();

// Number of bytes (1 to n) of the character that begins at s; 1 for a byte
// that does not begin a valid character. n must be at least 1.
size_t CharSize(const char* s, size_t n);

// Like CharSize, but 0 for a byte that does not begin a valid character (an
// undecodable byte, or a lead byte without its trail byte).
size_t ValidCharSize(const char* s, size_t n);

// The character that begins at s[0..n) (n at least 1): its byte length,
// with its Unicode code point in `code`; 0 for a byte that does not begin a
// valid character, as ValidCharSize.
size_t DecodeChar(const char* s, size_t n, char32_t& code);

// `text` as it may be shown to a person, on a terminal or in a window:
// every control character (C0, DEL, and C1: U+0080..U+009F, whatever bytes
// the code page gives it) and every byte that begins no valid character is
// written as backslash escapes of its bytes, "\a \b \t \n \v \f \r" or
// else three octal digits ("\033"), so that none of them reaches a terminal
// that would act on it; a backslash that is not the path separator (where
// it cannot stand in a name) is doubled, so an escape is never ambiguous.
// Every other character stays as it is. Portable (TextScan.cpp), over
// DecodeChar.
std::string EscapedText(const std::string& text);

// The position just after the last byte of `text` that is one of the
// single-byte `characters`, stepping character by character in the code page
// so that a trail byte is never taken for one; 0 when there is none. Portable
// (TextScan.cpp), over CharSize.
size_t AfterLastOf(const std::string& text, const char* characters);

// Where the last character of `text` begins, found going forward character by
// character in the code page; std::string::npos for an empty text. Portable
// (TextScan.cpp).
size_t LastCharStart(const std::string& text);

// Where the name of `path` begins: just after its last kPathDelimiters byte,
// so path.substr(0, NameStart(path)) is its folder; 0 when it has none.
inline size_t NameStart(const std::string& path) { return AfterLastOf(path, kPathDelimiters); }

// Upper-cases s[0..n) in place by the code page; a character whose upper case
// would change the byte length is left as it is.
void UpperCaseInPlace(char* s, size_t n);
// `text` upper-cased by the code page, every character into its upper case
// whatever that one's byte length: under UTF-8 "ɐ" (2 bytes) becomes "Ɐ"
// (3) and "ⱥ" (3) becomes "Ⱥ" (2). A byte that begins no valid character
// stays as it is; no dot comes or goes.
std::string UpperCase(const std::string& text);

// A UTF-8 text in the code page of the system (on Windows: the ANSI code
// page; on POSIX: the locale's character set, UTF-8 in the C locale).
// Characters the code page cannot carry become '?'.
std::string FromUtf8(const std::string& utf8);

// A text the program carries in code page 932, the code page it is made for,
// as it is written out: on Windows the same bytes where the ANSI code page is
// 932, converted to the ANSI code page where that has all its characters (so
// that a list on a UTF-8 Windows is UTF-8 throughout), and the same bytes
// again where it lacks one; on POSIX in the locale's character set ('?' for
// what it cannot carry).
std::string FromProgramText(const std::string& cp932);

}  // namespace platform
