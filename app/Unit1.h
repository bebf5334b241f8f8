// The program's main window: it lists every file below the program's folder
// in "FileList.csv" while it is being created, opens that file and ends the
// application.
#pragma once

#include "app/FileList.h"
#include "rtl/Classes.h"
#include "findfile/FindFile.h"
#include "rtl/Forms.h"

class TForm1 : public TForm {
 public:
  explicit TForm1(TComponent* Owner);

  String ClassName() const override { return "TForm1"; }

  // The helper threads that read folders ahead of the list (FindFile1's
  // ReaderThreads): enough to overlap the waits of a network share; no more
  // run than the machine and the system allow. The list changes nothing on
  // disk while the walk runs, so folders may be read ahead.
  static constexpr size_t kListReaders = 16;
  // How often the walk dispatches the window's messages (FindFile1's
  // MessageInterval), in milliseconds: a look at the queue for each entry
  // would cost more than the entry itself; a close waits at most this long.
  static constexpr unsigned kMessageInterval = 10;

  // Published: bound by name from the form description.
  TFindFile* FindFile1 = nullptr;
  void FormCreate(TComponent* Sender);
  void FindFile1Find(const String& FileName, const String& Path, TSearchRec Search,
                     bool& Cancel);
  // A folder the search cannot read: the program's own folder fails the
  // run; any other is passed over with a line of diagnostics.
  void FindFile1FolderError(const String& Path, const String& Reason, bool IsStartFolder);

 private:
  // The output lines; exists only while FormCreate runs.
  TStringList* FileLines = nullptr;
  // Where each line is built; kept between files so its memory is reused.
  TFileListLine listLine_;
};

extern TForm1* Form1;
