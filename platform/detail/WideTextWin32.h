// Text of the ANSI code page as the wide text the Win32 calls take, and
// back (TextWin32.cpp); for the Win32 files of the seam only.
#pragma once

#include <string>

namespace platform::detail {

// `text`, in the ANSI code page, as the wide text it stands for; false, with
// `wide` empty, when it holds a byte sequence the code page does not have.
// An empty text is an empty wide text.
bool WideFromAnsi(const std::string& text, std::wstring& wide);

// `wide` as text of the ANSI code page; false, with `text` empty, when the
// code page lacks one of its characters (no look-alike is taken for it).
bool AnsiFromWide(const std::wstring& wide, std::string& text);

// wide[0..length) as text of the ANSI code page as it is listed and shown:
// each character the code page lacks becomes '?', never a look-alike. False,
// with `text` empty, when the system converts nothing.
bool AnsiFromWideOrQuestionMarks(const wchar_t* wide, size_t length, std::string& text);

}  // namespace platform::detail
