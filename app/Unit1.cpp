#include "app/Unit1.h"

#include "platform/Desktop.h"
#include "platform/Folder.h"
#include "platform/Heap.h"
#include "platform/ProgramTexts.h"
#include "platform/Text.h"

#include <utility>

TForm1* Form1 = nullptr;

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
    Application->WriteDiagnostic(platform::ProgramText(platform::kDiagnosticCannotReadEntry, {Path + Name, Reason}));
  };
  FindFile1->ReaderThreads = kListReaders;
  FindFile1->MessageInterval = kMessageInterval;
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
  if (programFile.empty()) throw Exception(platform::ProgramText(platform::kCannotFindProgramFolder));
  FindFile1->FolderName = ExtractFilePath(programFile);

  FileLines->Add(FileListHeader());
  // A long walk shows how far it got, and can be stopped: in the window
  // with the count grouped in threes; on a terminal as a plain line.
  Application->SetProgress([this](String& lead, String& windowLead, String& folder) {
    lead = platform::ProgramText(platform::kFilesCounted, {std::to_string(FindFile1->FoundCount())});
    windowLead = platform::ProgramText(platform::kFilesCounted, {FormatThousands(FindFile1->FoundCount())});
    // Without its final separator, so that a shortened path keeps the
    // folder's own name.
    folder = ExcludeTrailingPathDelimiter(FindFile1->CurrentFolder());
  });
  FindFile1->Execute();
  Application->SetProgress(nullptr);
  // The walk's records are freed: their memory goes back before the list is
  // copied out to be saved.
  platform::ReturnFreeMemory();
  {
    // A logoff or shutdown waits for the list to be in place (or the save
    // to fail): a list cut off half written would be worse than a late end.
    const TSessionEndHold hold(platform::ProgramText(platform::kSavingList));
    FileLines->SaveToFile("FileList.csv");
    // A stop that came while the list was written in place (such a write,
    // once begun, is finished) still ends the run as a stop: nothing is
    // opened.
    if (platform::StopRequestedNow()) throw EAbort("Stopped on request");
  }
  // The session ends: no application is started any more.
  if (Application->SessionEnded()) return;
  // The list just written is the one opened: by its full path, not by a name
  // the shell would look up elsewhere.
  platform::OpenDocument(Handle(), ExpandFileName("FileList.csv"));
}

void TForm1::FindFile1FolderError(const String& Path, const String& Reason, bool IsStartFolder) {
  // Without its own folder the list would look complete and hold nothing.
  if (IsStartFolder) throw Exception(platform::ProgramText(platform::kCannotReadFolder, {Path, Reason}));
  Application->WriteDiagnostic(platform::ProgramText(platform::kDiagnosticCannotReadFolder, {Path, Reason}));
}

void TForm1::FindFile1Find(const String& FileName, const String& Path, TSearchRec Search,
                           bool& /*Cancel*/) {
  FileLines->Add(listLine_.Of(FileName, Path, Search));
}
