// Scans of code-page text, the same on every system, over CharSize.
#include "platform/Text.h"

#include <cstring>

namespace platform {

size_t AfterLastOf(const std::string& text, const char* characters) {
  size_t after = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t size = CharSize(text.data() + i, text.size() - i);
    if (size == 1 && text[i] != '\0' && std::strchr(characters, text[i])) after = i + 1;
    i += size;
  }
  return after;
}

size_t LastCharStart(const std::string& text) {
  size_t last = std::string::npos;
  for (size_t i = 0; i < text.size(); i += CharSize(text.data() + i, text.size() - i)) last = i;
  return last;
}

}  // namespace platform
