// The list the program writes, "FileList.csv": its first line, and the line
// of each file (folder, name, last-write date and time, comma-separated).
#pragma once

#include "findfile/FindFile.h"
#include "rtl/SysUtils.h"

// The first line of the list, "ファイル一覧", in the program's text.
String FileListHeader();

// Appends a folder path or file name as a field of the list, which holds one
// line per file: a CR or LF byte, and a byte that begins no valid character
// of the code page, are written as '?', as the system shows a character it
// cannot represent. Every other byte (commas included) stays as it is.
void AppendListField(String& out, const String& text);

// Builds the lines of the list, one file at a time, in memory it keeps
// between files.
class TFileListLine {
 public:
  // The line of the file FileName found in the folder Path (with its final
  // separator); valid until the next call.
  const String& Of(const String& FileName, const String& Path, const TSearchRec& Search);

 private:
  String line_;
  // The last folder path met and its field in the list, comma included.
  String lastPath_, pathField_;
};
