#include "Unit1.h"

#include "Platform.h"

TForm1* Form1 = nullptr;

TForm1::TForm1(TComponent* Owner) : TForm(Owner) {
  PublishField("FindFile1", [this](TComponent* component) {
    FindFile1 = dynamic_cast<TFindFile*>(component);
    if (!FindFile1) throw EReadError("FindFile1 is not a TFindFile");
  });
  PublishMethod("FormCreate", TNotifyEvent([this](TComponent* Sender) { FormCreate(Sender); }));
  PublishMethod("FindFile1Find",
                TOnFindEvent([this](const String& FileName, const String& Path,
                                    TSearchRec Search, bool& Cancel) {
                  FindFile1Find(FileName, Path, Search, Cancel);
                }));
}

void TForm1::FormCreate(TComponent* /*Sender*/) {
  FindFile1->FolderName = ExtractFilePath(platform::ProgramFilePath());
  FileLines = new TStringList;

  // Closing steps: run on every way out, the error (if any) still leaving
  // FormCreate.
  struct Closing {
    TForm1& form;
    ~Closing() {
      delete form.FileLines;
      form.FileLines = nullptr;
      Application->Terminate();
    }
  } closing{*this};

  FileLines->Add(platform::FromUtf8("ファイル一覧"));
  FindFile1->Execute();
  FileLines->SaveToFile("FileList.csv");
  platform::OpenDocument(Handle(), "FileList.csv");
}

void TForm1::FindFile1Find(const String& FileName, const String& Path, TSearchRec Search,
                           bool& /*Cancel*/) {
  // A time before 1980 or after 2107 has no packed form (PackedTime 0): the
  // line then shows the file's real last-write time rather than failing the
  // whole run.
  const TDateTime written = Search.PackedTime != 0
                                ? FileDateToDateTime(Search.PackedTime)
                                : FileTimeToLocalDateTime(Search.FindData.ftLastWriteTime);
  FileLines->Add(Path + "," + FileName + "," + DateTimeToStr(written));
}
