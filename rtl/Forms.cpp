#include "rtl/Forms.h"

#include "rtl/ErrorReport.h"
#include "rtl/FormDescription.h"
#include "platform/Desktop.h"
#include "platform/ProgramTexts.h"
#include "platform/Resources.h"
#include "platform/Text.h"
#include "platform/Time.h"

namespace {
TApplication applicationObject;
}  // namespace

TApplication* const Application = &applicationObject;

// ---------------------------------------------------------------------------
// TForm

namespace {

const char* const kBorderStyleNames[] = {"bsNone",   "bsSingle",     "bsSizeable",
                                         "bsDialog", "bsToolWindow", "bsSizeToolWin"};
const char* const kPositionNames[] = {"poDesigned",        "poDefault",      "poDefaultPosOnly",
                                      "poDefaultSizeOnly", "poScreenCenter", "poDesktopCenter",
                                      "poMainFormCenter",  "poOwnerFormCenter"};

// System colours: the high byte marks a system colour, the low byte its index.
constexpr TColor kClWindowText = TColor(0xFF000008u);
constexpr TColor kClBtnFace = TColor(0xFF00000Fu);

int IntValue(const String& property, const TStoredValue& value) {
  long long number = value.AsInteger(property);
  if (number < INT32_MIN || number > INT32_MAX)
    throw EReadError("Invalid property value: " + property + " = " + std::to_string(number));
  return int(number);
}

TColor ColorValue(const String& property, const TStoredValue& value) {
  if (value.kind == TStoredValue::kIdent) {
    if (value.text == "clBtnFace") return kClBtnFace;
    if (value.text == "clWindowText") return kClWindowText;
    throw EReadError("Invalid property value: " + property + " = " + value.text);
  }
  return IntValue(property, value);
}

int CharsetValue(const String& property, const TStoredValue& value) {
  if (value.kind == TStoredValue::kIdent) {
    if (value.text == "SHIFTJIS_CHARSET") return 128;
    if (value.text == "DEFAULT_CHARSET") return 1;
    if (value.text == "ANSI_CHARSET") return 0;
    throw EReadError("Invalid property value: " + property + " = " + value.text);
  }
  return IntValue(property, value);
}

}  // namespace

TForm::TForm(TComponent* AOwner) : TComponent(AOwner) {}

TForm::~TForm() {
  if (Application->mainForm_ == this) Application->mainForm_ = nullptr;
  if (handle_) platform::DestroyTopWindow(handle_);
}

void TForm::SetStoredProperty(const String& property, const TStoredValue& value, TComponent& root) {
  if (property == "BorderStyle") {
    BorderStyle = value.AsEnum<TBorderStyle>(property, kBorderStyleNames);
  } else if (property == "ClientWidth") {
    ClientWidth = IntValue(property, value);
  } else if (property == "ClientHeight") {
    ClientHeight = IntValue(property, value);
  } else if (property == "Left") {
    Left = IntValue(property, value);
  } else if (property == "Top") {
    Top = IntValue(property, value);
  } else if (property == "Position") {
    Position = value.AsEnum<TPosition>(property, kPositionNames);
  } else if (property == "Color") {
    Color = ColorValue(property, value);
  } else if (property == "Font.Charset") {
    Font.Charset = CharsetValue(property, value);
  } else if (property == "Font.Color") {
    Font.Color = ColorValue(property, value);
  } else if (property == "Font.Height") {
    Font.Height = IntValue(property, value);
  } else if (property == "Font.Name") {
    Font.Name = value.AsString(property);
  } else if (property == "Font.Style") {
    if (value.kind != TStoredValue::kSet)
      throw EReadError("Invalid property value: " + property + " expects a set");
    Font.Style = value.items;
  } else if (property == "Caption") {
    Caption = value.AsString(property);
  } else if (property == "OldCreateOrder") {
    OldCreateOrder = value.AsBoolean(property);
  } else if (property == "Visible") {
    Visible = value.AsBoolean(property);
  } else if (property == "PixelsPerInch") {
    PixelsPerInch = IntValue(property, value);
  } else if (property == "TextHeight") {
    TextHeight = IntValue(property, value);
  } else if (property == "OnCreate") {
    OnCreate = ResolveEvent<TNotifyEvent>(property, value, root);
  } else {
    TComponent::SetStoredProperty(property, value, root);
  }
}

uintptr_t TForm::Handle() {
  if (!handle_) {
    platform::WindowStyle style;
    style.clientWidth = ClientWidth;
    style.clientHeight = ClientHeight;
    style.left = Left;
    style.top = Top;
    style.centred = Position == poScreenCenter || Position == poDesktopCenter;
    style.dialogFrame = BorderStyle == bsDialog;
    style.caption = Caption;
    style.fontHeight = Font.Height;
    style.fontCharset = Font.Charset;
    style.fontName = Font.Name;
    handle_ = platform::CreateTopWindow(style);
  }
  return handle_;
}

void TForm::Show() {
  Visible = true;
  platform::ShowTopWindow(Handle());
}

// ---------------------------------------------------------------------------
// TApplication

TApplication::TApplication() : TComponent(nullptr) {}

TApplication::~TApplication() {
  // Forms are released while this is still the application object: a form's
  // destructor looks at the main form.
  while (!Components().empty()) delete Components().back();
}

void TApplication::Run() {
  // Without a main window there is no loop to run.
  if (!mainForm_) return;
  platform::RunMessageLoop();
  terminated_ = true;
}

void TApplication::Terminate() {
  terminated_ = true;
  platform::PostQuit();
}

void TApplication::ProcessMessages() {
  platform::ProcessPendingMessages();
  if (platform::StopRequested()) throw EAbort("Stopped on request");
  // The clock is read every 8th step only: this may run before every entry
  // of a folder walk (or, throttled, a hundred times a second).
  if (!progress_ || (++progressSteps_ & 7) != 0) return;
  const uint64_t now = platform::MonotonicMilliseconds();
  if (now < progressDue_) return;
  progressDue_ = now + 100;
  ShowProgressText(mainForm_ ? mainForm_->Handle() : 0);
}

void TApplication::ShowProgressText(uintptr_t window, bool final) {
  String lead, windowLead, folder;
  progress_(lead, windowLead, folder);
  const String shownLead = platform::EscapedText(window ? windowLead : lead);
  if (final) {
    platform::ShowFinalProgress(window, shownLead, platform::EscapedText(folder));
  } else {
    platform::ShowProgress(window, shownLead, platform::EscapedText(folder));
  }
}

void TApplication::SetProgress(TProgressText text) {
  if (progress_ && !text) {
    uintptr_t window = 0;
    try {
      window = mainForm_ ? mainForm_->Handle() : 0;
      // The window stays after the job: it shows where the job ended, not
      // the last step shown while it ran.
      if (window) ShowProgressText(window, true);
    } catch (...) {
      // Ending the progress never fails, as it also runs while an error
      // (out of memory too) leaves: the window keeps the last step shown.
    }
    platform::EndProgress(window);
  }
  progress_ = std::move(text);
  progressSteps_ = 0;
  // The window that shows the progress is made now, hidden, so that what
  // showing it takes (libraries the system looks for in the program's own
  // folder first) is loaded before the job reads that folder: a folder that
  // stops answering cannot then keep the window, and its close, away.
  if (progress_ && mainForm_) mainForm_->Handle();
  progressDue_ = platform::MonotonicMilliseconds() + 500;
}

int TApplication::ExitStatus() const {
  if (errorReported_) return 1;
  return stopped_ ? platform::kStoppedExitStatus : 0;
}

namespace {
// The report text of a message: the message, with a full stop added when
// its last character sorts after "." and is no full stop of either
// language ("。" among them), so that a report has one stop in every code
// page: "." after an ASCII character, the stop of the program's language
// ("。" in Japanese) after any other.
String ErrorReportText(const String& message) {
  String text = message;
  const char* last = AnsiLastChar(text);
  if (!last || static_cast<unsigned char>(*last) <= 0x2E || platform::EndsWithFullStop(text)) return text;
  if (static_cast<unsigned char>(*last) < 0x80) return text + '.';
  return text + platform::ProgramText(platform::kFullStop);
}
}  // namespace

void TApplication::ShowException(const std::exception& error) {
  if (dynamic_cast<const EAbort*>(&error)) {
    stopped_ = true;
    return;
  }
  // The memory the failed work held is free again by now; the library's own
  // name for its error would tell a user nothing.
  const bool outOfMemory = dynamic_cast<const std::bad_alloc*>(&error) != nullptr;
  const String text = platform::EscapedText(ErrorReportText(outOfMemory ? platform::ProgramText(platform::kOutOfMemory) : error.what()));
  ReportApplicationError(Title(), text);
  errorReported_ = true;
}

void TApplication::BuildForm(TForm& form) {
  String resource = form.ClassName();
  platform::UpperCaseInPlace(&resource[0], resource.size());
  String description;
  if (!platform::LoadProgramResource(resource, description))
    throw EReadError("Resource " + resource + " not found");
  ReadComponentDescription(description, form, form.ClassName(), resource);
  // OnCreate runs inside the construction; an error it raises is reported
  // here and the construction goes on.
  if (form.OnCreate) {
    try {
      form.OnCreate(&form);
    } catch (const std::exception& error) {
      ShowException(error);
    }
  }
  if (form.Visible) form.Show();
}
