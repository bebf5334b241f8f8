// Fennory: lists every file below the folder of its program file in
// "FileList.csv" in the current directory, opens that file and ends.
#include <exception>

#include "platform/Desktop.h"
#include "rtl/Forms.h"
#include "app/Unit1.h"

int main() {
  try {
    Application->Initialize();
    Application->SetTitle("Fennory");
    Application->CreateForm(&Form1);
    Application->Run();
  } catch (const std::exception& error) {
    // An error that leaves the window's creation itself, e.g. a form
    // description that cannot be read.
    Application->ShowException(error);
  }
  // A run that ended with an error report, or was stopped, says so; the
  // process ends as the system ends one, without waiting on anything more
  // (the program's folder may be a share that stopped answering).
  platform::EndProcess(Application->ExitStatus());
}
