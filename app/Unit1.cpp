#include "app/Unit1.h"

#include "platform/Desktop.h"
#include "platform/Folder.h"
#include "platform/Heap.h"
#include "platform/Text.h"

#include <utility>

TForm1* Form1 = nullptr;

namespace {

// What the window's progress line says after the count: " 個のファイル"
// ("121,100 個のファイル"), in code page 932.
const char kFilesAfterCount[] = " \x8C\xC2\x82\xCC\x83\x74\x83\x40\x83\x43\x83\x8B";

}  // namespace

TForm1::TForm1(TComponent* Owner) : TForm(Owner) {
  PublishField("FindFile1", [this](TComponent* component) {
    FindFile1 = dynamic_cast<TFindFile*>(component);
    if (!FindFile1) throw EReadError("FindFile1 is not a TFindFile");
  });
  PublishMethod("FormCreate", TNotifyEvent([this](TComponent* Sender) { FormCreate(Sender); }));
  PublishMethod("FindFile1Find",
                // The event's own copy of the record is handed on, not copied
                // again: this runs for every file.
                TOnFindEvent([this](const String& FileName, const String& Path,
                                    TSearchRec&& Search, bool& Cancel) {
                  FindFile1Find(FileName, Path, std::move(Search), Cancel);
                }));
}

void TForm1::FormCreate(TComponent* /*Sender*/) {
  FindFile1->OnFolderError = [this](const String& Path, const String& Reason, bool IsStartFolder) {
    FindFile1FolderError(Path, Reason, IsStartFolder);
  };
  FindFile1->OnEntryError = [](const String& Path, const String& Name, const String& Reason) {
    Application->WriteDiagnostic("cannot read entry \"" + Path + Name + "\": " + Reason);
  };
  FindFile1->ReaderThreads = kListReaders;
  FileLines = new TStringList;

  // Closing steps: run on every way out, the error (if any) still leaving
  // FormCreate.
  struct Closing {
    TForm1& form;
    ~Closing() {
      Application->SetProgress(nullptr);
      delete form.FileLines;
      form.FileLines = nullptr;
      Application->Terminate();
    }
  } closing{*this};

  // Without its own folder the list would hold nothing, or another folder's
  // files.
  const String programFile = platform::ProgramFilePath();
  if (programFile.empty()) throw Exception("Cannot find the folder of the program file");
  FindFile1->FolderName = ExtractFilePath(programFile);

  FileLines->Add(FileListHeader());
  // A long walk shows how far it got, and can be stopped: in the window in
  // Japanese, as its other texts; on a terminal as a plain line.
  Application->SetProgress([this, filesAfterCount = platform::FromProgramText(kFilesAfterCount)](
                               String& lead, String& windowLead, String& folder) {
    lead = std::to_string(FindFile1->FoundCount()) + " files";
    windowLead = FormatThousands(FindFile1->FoundCount()) + filesAfterCount;
    // Without its final separator, so that a shortened path keeps the
    // folder's own name.
    folder = ExcludeTrailingPathDelimiter(FindFile1->CurrentFolder());
  });
  FindFile1->Execute();
  Application->SetProgress(nullptr);
  // The walk's records are freed: their memory goes back before the list is
  // copied out to be saved.
  platform::ReturnFreeMemory();
  FileLines->SaveToFile("FileList.csv");
  // A stop that came while the list was written in place (such a write,
  // once begun, is finished) still ends the run as a stop: nothing is
  // opened.
  if (platform::StopRequestedNow()) throw EAbort("Stopped on request");
  // The list just written is the one opened: by its full path, not by a name
  // the shell would look up elsewhere.
  platform::OpenDocument(Handle(), ExpandFileName("FileList.csv"));
}

void TForm1::FindFile1FolderError(const String& Path, const String& Reason, bool IsStartFolder) {
  // Without its own folder the list would look complete and hold nothing.
  if (IsStartFolder) throw Exception("Cannot read folder \"" + Path + "\". " + Reason);
  Application->WriteDiagnostic("cannot read folder \"" + Path + "\": " + Reason);
}

void TForm1::FindFile1Find(const String& FileName, const String& Path, TSearchRec Search,
                           bool& /*Cancel*/) {
  FileLines->Add(listLine_.Of(FileName, Path, Search));
}
