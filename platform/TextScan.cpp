// Scans of code-page text, the same on every system, over ValidCharSize.
#include "platform/Text.h"

#include <cstring>

#include "platform/Folder.h"

namespace platform {

// The scans here walk text forward from its first byte, since a byte in the middle may be a trail
// byte that looks like a plain character. CharSize turns the 0 of an invalid byte into 1, so a
// loop stepping by it keeps advancing.
size_t CharSize(const char* s, size_t n) {
  const size_t size = ValidCharSize(s, n);
  return size ? size : 1;
}

size_t AfterLastOf(const std::string& text, const char* characters) {
  size_t after = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t size = CharSize(text.data() + i, text.size() - i);
    // strchr also matches the terminator of `characters`, so a NUL byte in the text must be
    // excluded first.
    if (size == 1 && text[i] != '\0' && std::strchr(characters, text[i])) after = i + 1;
    i += size;
  }
  return after;
}

namespace {

bool IsControl(char32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

void AppendEscaped(std::string& out, unsigned char byte) {
  static const char kLetters[] = "abtnvfr";  // BEL to CR
  out += '\\';
  if (byte >= 0x07 && byte <= 0x0D) {
    // Byte 0x0A gives index 3, the letter n.
    out += kLetters[byte - 0x07];
  } else {
    out += char('0' + (byte >> 6));
    out += char('0' + ((byte >> 3) & 7));
    out += char('0' + (byte & 7));
  }
}

}  // namespace

std::string EscapedText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t code = 0;
    const size_t size = DecodeChar(text.data() + i, text.size() - i, code);
    if (size == 0 || IsControl(code)) {
      const size_t end = i + (size == 0 ? 1 : size);
      // A multi-byte control is escaped byte by byte: U+0085 in UTF-8, C2 85, becomes \302\205.
      // This loop advances i itself.
      for (; i < end; ++i) AppendEscaped(out, static_cast<unsigned char>(text[i]));
      continue;
    }
    if (code == '\\' && kPathSeparator != '\\') out += '\\';
    out.append(text, i, size);
    i += size;
  }
  return out;
}

size_t LastCharStart(const std::string& text) {
  size_t last = std::string::npos;
  for (size_t i = 0; i < text.size(); i += CharSize(text.data() + i, text.size() - i)) last = i;
  return last;
}

}  // namespace platform
