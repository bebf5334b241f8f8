// The application object and windows built from form descriptions.
#pragma once

#include <functional>

#include "Classes.h"

using TNotifyEvent = std::function<void(TComponent* Sender)>;

class TForm;

// The program's application object: title, main window, message loop,
// termination request and the standard error report. There is one, the
// global Application, which exists from before main() to the end.
class TApplication : public TComponent {
 public:
  TApplication();
  ~TApplication() override;

  void Initialize() {}
  const String& Title() const { return title_; }
  void SetTitle(const String& title) { title_ = title; }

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
  bool Terminated() const { return terminated_; }
  // Dispatches every window message that is waiting, then returns.
  void ProcessMessages();

  // The standard error report: a box captioned with the title showing the
  // error message, with a full stop added when the message ends in a
  // character that sorts after ".". Records that an error was reported.
  void ShowException(const std::exception& error);
  bool ErrorReported() const { return errorReported_; }

 private:
  void BuildForm(TForm& form);

  String title_;
  TForm* mainForm_ = nullptr;
  bool terminated_ = false;
  bool errorReported_ = false;
};

extern TApplication* const Application;
