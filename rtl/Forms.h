// The application object and windows built from form descriptions.
#pragma once

#include <functional>

#include "rtl/Classes.h"
#include "platform/Desktop.h"
#include "platform/Folder.h"
#include "platform/Text.h"

using TNotifyEvent = std::function<void(TComponent* Sender)>;

enum TBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TPosition { poDesigned, poDefault, poDefaultPosOnly, poDefaultSizeOnly, poScreenCenter,
                 poDesktopCenter, poMainFormCenter, poOwnerFormCenter };
using TColor = int32_t;

struct TFont {
  int Charset = 1;        // DEFAULT_CHARSET
  TColor Color = 0;
  int Height = 0;         // negative: character height in pixels at PixelsPerInch
  String Name;            // in the code page
  std::vector<String> Style;
};

// A window built from the form description named after its class. The
// window itself (its handle) is made on first need and shown after OnCreate.
class TForm : public TComponent {
 public:
  explicit TForm(TComponent* AOwner);
  ~TForm() override;

  // Stored properties.
  int Left = 0, Top = 0, ClientWidth = 0, ClientHeight = 0;
  TBorderStyle BorderStyle = bsSizeable;
  TPosition Position = poDesigned;
  TColor Color = 0;
  TFont Font;
  String Caption;
  bool OldCreateOrder = false;
  bool Visible = false;
  int PixelsPerInch = 96;
  int TextHeight = 0;
  TNotifyEvent OnCreate;

  void SetStoredProperty(const String& property, const TStoredValue& value,
                         TComponent& root) override;

  // The window's handle, the window being created when it does not exist yet
  // (0 where there is no window system).
  uintptr_t Handle();
  void Show();

  // The class name the form's description is stored under, e.g. "TForm1".
  virtual String ClassName() const = 0;

 private:
  uintptr_t handle_ = 0;
};

// The program's application object: title, main window, message loop,
// termination request and the standard error report. There is one, the
// global Application.
class TApplication : public TComponent {
 public:
  TApplication();
  ~TApplication() override;

  // Adopts the user's locale settings, takes every open file the system
  // allows, and notes stop requests from then on; called once, first thing.
  void Initialize() {
    platform::AdoptUserLocale();
    platform::RaiseOpenFileLimit();
    platform::CatchStopRequests();
  }
  const String& Title() const { return title_; }
  // The title also names the program's task-bar button.
  void SetTitle(const String& title) {
    title_ = title;
    platform::SetApplicationTitle(title);
  }

  // Creates a form of class Form owned by the application, stores it in
  // *reference before it is built from its description, and builds it: the
  // description named after the class (upper-cased, e.g. "TFORM1") is
  // applied, OnCreate runs, and the window is shown when Visible. The first
  // form created is the main form.
  template <class Form>
  void CreateForm(Form** reference) {
    Form* form = new Form(this);
    *reference = form;
    if (!mainForm_) mainForm_ = form;
    BuildForm(*form);
  }
  TForm* MainForm() const { return mainForm_; }

  // Runs the message loop until termination is requested.
  void Run();
  // Requests the end of the message loop (posts the quit message).
  void Terminate();
  // Dispatches every window message that is waiting, then returns; shows
  // the progress, when one is set. Raises EAbort once a person asked the
  // program to stop (closed its window; natively SIGINT or SIGTERM).
  void ProcessMessages();

  // The progress of a long job: from half a second after it is set, at most
  // ten times a second, ProcessMessages asks `text` for its texts and shows
  // them where the system shows progress, every control character escaped
  // (platform::EscapedText): the main window shows `windowLead`, in the
  // window's own language and font, then `folder`; without a window
  // (natively) a terminal line shows the plain `lead`, then `folder`.
  // An empty function ends it: the main window then holds the texts of the
  // finished job, however short it was, and keeps them until it goes (a
  // terminal line is erased); a window still hidden stays so until the form
  // is shown, after what follows the job (a save, or its error report).
  using TProgressText = std::function<void(String& lead, String& windowLead, String& folder)>;
  void SetProgress(TProgressText text);

  // The standard error report: a box captioned with the title showing the
  // error message, with a full stop added when the message ends in a
  // character that sorts after "." and is no full stop already ("。" counts
  // as one; after a character beyond ASCII the stop added is the program's
  // language's), the program's text for it for an allocation that failed
  // (platform::kOutOfMemory), every control character escaped
  // (platform::EscapedText).
  // Records that an error was reported.
  void ShowException(const std::exception& error);
  // The program's exit status: 0 after a run without error, the system's
  // status of a stopped program after EAbort, 1 after an error report.
  int ExitStatus() const;
  // True once the system said that the session ends (Windows: logoff or
  // shutdown): the program's windows are gone or going, and it does no more
  // than finish what it holds the end back for (TSessionEndHold).
  bool SessionEnded() const { return platform::SessionEnded(); }
  // Writes "<title>: <text>" as one line where the system keeps a program's
  // diagnostics (standard error; on Windows the debugger's output), every
  // control character escaped (platform::EscapedText).
  void WriteDiagnostic(const String& text) {
    platform::WriteDiagnostic(platform::EscapedText(Title() + ": " + text));
  }

 private:
  friend class TForm;  // a destroyed main form is forgotten
  void BuildForm(TForm& form);
  // Asks progress_ for its texts and shows them in `window`, or where there
  // is none (0) on the terminal line; `final`: the job's last, which does not
  // show a hidden window.
  void ShowProgressText(uintptr_t window, bool final = false);

  String title_;
  TForm* mainForm_ = nullptr;
  bool terminated_ = false;
  bool errorReported_ = false;
  bool stopped_ = false;
  TProgressText progress_;
  uint64_t progressDue_ = 0;  // when the progress is shown next
  unsigned progressSteps_ = 0;
};

// While it lives, the end of the session waits for the program (Windows:
// the system shows `reason` among the programs that keep it from ending);
// an end that came meanwhile takes the program's windows when it goes. For
// work that must not be cut off half done, such as the replacing of a file.
class TSessionEndHold {
 public:
  explicit TSessionEndHold(const String& reason) { platform::HoldSessionEnd(reason); }
  ~TSessionEndHold() { platform::ReleaseSessionEnd(); }
  TSessionEndHold(const TSessionEndHold&) = delete;
  TSessionEndHold& operator=(const TSessionEndHold&) = delete;
};

// The program's one application object, from the start of main() to its end
// (it is not for static initialisers of other units).
extern TApplication* const Application;
