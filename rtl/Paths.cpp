// File names: their folder part, full path and final separator, read
// character by character in the code page.
#include "platform/Folder.h"
#include "platform/Text.h"
#include "rtl/SysUtils.h"

String ExtractFilePath(const String& fileName) { return fileName.substr(0, platform::NameStart(fileName)); }

String ExpandFileName(const String& fileName) { return platform::FullPathName(fileName); }

const char* AnsiLastChar(const String& s) {
  const size_t last = platform::LastCharStart(s);
  return last == String::npos ? nullptr : s.data() + last;
}

String ExcludeTrailingPathDelimiter(const String& s) {
  const char* last = AnsiLastChar(s);
  if (last && *last == platform::kPathSeparator && last + 1 == s.data() + s.size())
    return s.substr(0, s.size() - 1);
  return s;
}
