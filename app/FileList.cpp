#include "app/FileList.h"

#include "platform/Text.h"

namespace {
// "ファイル一覧" in code page 932: on Windows these bytes whatever the
// system's code page.
const char kListHeader[] = "\x83\x74\x83\x40\x83\x43\x83\x8B\x88\xEA\x97\x97";
}  // namespace

String FileListHeader() { return platform::FromProgramText(kListHeader); }

void AppendListField(String& out, const String& text) {
  // Bytes that need a closer look: CR, LF and every byte of 0x80 and above.
  static const struct Table {
    bool look[256] = {};
    Table() {
      look[size_t('\r')] = look[size_t('\n')] = true;
      for (size_t c = 0x80; c < 256; ++c) look[c] = true;
    }
  } table;
  const char* s = text.data();
  const size_t n = text.size();
  size_t i = 0;
  while (i < n && !table.look[static_cast<unsigned char>(s[i])]) ++i;
  out.append(s, i);  // plain ASCII, the common case, goes in one piece
  while (i < n) {
    const size_t size = s[i] == '\r' || s[i] == '\n' ? 0 : platform::ValidCharSize(s + i, n - i);
    if (size == 0) {
      out += '?';
      ++i;
    } else {
      out.append(s + i, size);
      i += size;
    }
  }
}

const String& TFileListLine::Of(const String& FileName, const String& Path, const TSearchRec& Search) {
  line_.clear();
  // Every file of a folder has the same path: its field is made once.
  if (pathField_.empty() || Path != lastPath_) {
    lastPath_ = Path;
    pathField_.clear();
    AppendListField(pathField_, Path);
    pathField_ += ',';
  }
  line_ += pathField_;
  AppendListField(line_, FileName);
  line_ += ',';
  // A time before 1980 or after 2107 has no packed form (PackedTime 0): the
  // line then shows the file's real last-write time. A time no calendar date
  // of 1601 to 9999 holds leaves the date field empty; no time fails the run.
  TDateTimeFields fields;
  if ((Search.PackedTime != 0 && TryFileDateToFields(Search.PackedTime, fields)) ||
      FileTimeToLocalFields(Search.FindData.ftLastWriteTime, fields))
    AppendDateTimeText(line_, fields);
  return line_;
}
