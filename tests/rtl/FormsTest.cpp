/*
 * Tests how the application object builds forms from descriptions kept as program resources, and
 * how it reports errors. The descriptions are registered before main under the class names in
 * capitals, and the form classes publish the fields and methods that their descriptions refer to.
 * The fixture collects the reports in a list instead of letting the system show them. Application
 * is shared by the tests, so each test that creates a form deletes it; one left behind could still
 * be the main form when a later test expects none.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

#include "rtl/Forms.h"
#include "platform/Resources.h"
#include "tests/rtl/ErrorReports.h"
#include "tests/rtl/Probe.h"

namespace {

void Register(const char* name, const char* text) {
  // The length leaves out the terminating zero. Name and text are string literals, so they stay
  // valid for the whole run.
  platform::RegisterEmbeddedResource(name, text, std::strlen(text));
}

// The lambda runs while this constant is initialised, which puts the descriptions in place before
// any test asks for a form.
const bool kResourcesRegistered = [] {
  Register("TQUIETFORM",
           "object QuietForm: TQuietForm\n"
           "  ClientWidth = 303\n"
           "  OldCreateOrder = True\n"
           "  Visible = False\n"
           "  OnCreate = FormCreate\n"
           "  object Probe1: TProbe\n"
           "    Number = 5\n"
           "  end\n"
           "end\n");
  Register("TFAILINGFORM",
           "object FailingForm: TFailingForm\n"
           "  OldCreateOrder = True\n"
           "  Visible = True\n"
           "  OnCreate = FormCreate\n"
           "end\n");
  // Colour is the property no form knows. It stands after Visible and OnCreate, so the error comes
  // when the handler's name has already been read.
  Register("TBROKENFORM",
           "object BrokenForm: TBrokenForm\n"
           "  Visible = True\n"
           "  OnCreate = FormCreate\n"
           "  Colour = 3\n"
           "end\n");
  return true;
}();

// Records what OnCreate saw: the stored values must be applied before it runs.
class TQuietForm : public TForm {
 public:
  explicit TQuietForm(TComponent* owner) : TForm(owner) {
    // The reader hands over the component by this name; the cast leaves Probe1 null if it is of
    // another class.
    PublishField("Probe1", [this](TComponent* c) { Probe1 = dynamic_cast<TProbe*>(c); });
    PublishMethod("FormCreate", TNotifyEvent([this](TComponent* sender) {
                    ++createCalls;
                    senderWasSelf = sender == this;
                    widthSeen = ClientWidth;
                    // -1 tells a handler that ran without its Probe1 from one that never ran,
                    // which leaves the 0.
                    probeNumberSeen = Probe1 ? Probe1->Number : -1;
                  }));
  }
  String ClassName() const override { return "TQuietForm"; }
  TProbe* Probe1 = nullptr;
  int createCalls = 0;
  bool senderWasSelf = false;
  int widthSeen = 0;
  long long probeNumberSeen = 0;
};

class TFailingForm : public TForm {
 public:
  explicit TFailingForm(TComponent* owner) : TForm(owner) {
    // The message has no full stop at its end; the report is expected to add it.
    PublishMethod("FormCreate", TNotifyEvent([](TComponent*) {
                    throw EStreamError("Cannot create file FileList.csv");
                  }));
  }
  String ClassName() const override { return "TFailingForm"; }
};

class TBrokenForm : public TForm {
 public:
  explicit TBrokenForm(TComponent* owner) : TForm(owner) {
    PublishMethod("FormCreate", TNotifyEvent([this](TComponent*) { created = true; }));
  }
  String ClassName() const override { return "TBrokenForm"; }
  bool created = false;
};

// Has no registered description, so CreateForm must fail when it looks for one.
class TMissingForm : public TForm {
 public:
  using TForm::TForm;
  String ClassName() const override { return "TMissingForm"; }
};

class ApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Application->SetTitle("Fennory");
    // The capture holds `this`, so TearDown has to take it away again; a report after the fixture
    // is gone would otherwise write to a dead object.
    testreport::CaptureErrorReports([this](const String& caption, const String& text) {
      reports.push_back(caption + "|" + text);
    });
  }
  void TearDown() override { testreport::CaptureErrorReports(nullptr); }

  std::vector<String> reports;
};

TEST(ApplicationObject, ResourcesRegisteredBeforeMainAreFound) {
  EXPECT_TRUE(kResourcesRegistered);
  String bytes;
  EXPECT_TRUE(platform::LoadProgramResource("TQUIETFORM", bytes));
}

TEST_F(ApplicationTest, ReportAddsAFullStopAfterCharactersThatSortAfterIt) {
  // A stop is added when the last byte is greater than '.' (0x2E). So '/' (0x2F) and '?' (0x3F)
  // get one, while '-' (0x2D), ')' (0x29) and '.' itself do not. An empty message stays empty.
  struct Case { const char* message; const char* text; } cases[] = {
      {"", ""},
      {"Disk full", "Disk full."},
      {"Disk full.", "Disk full."},
      {"Really?", "Really?."},                // 0x3F
      {"Done!", "Done!"},                     // 0x21
      {"(code 5)", "(code 5)"},               // 0x29
      {"a-", "a-"},                           // 0x2D
      {"C:/", "C:/."},                        // 0x2F
      {"Error 0", "Error 0."},                // 0x30
  };
  for (const Case& c : cases) {
    reports.clear();
    Application->ShowException(Exception(c.message));
    EXPECT_EQ(reports, std::vector<String>{"Fennory|" + String(c.text)}) << c.message;
  }
}

TEST_F(ApplicationTest, ReportLooksAtTheFirstByteOfTheLastCharacter) {
#ifdef _WIN32
  // "ファイル" in code page 932; the last character is 0x83 0x8B. The stop
  // after it is Japanese, as the program's texts are here.
  const String message = "\x83\x74\x83\x40\x83\x43\x83\x8B";
  const String stop = "\x81\x42";  // 。
  // A message that ends in that stop already (0x81 0x42: no 0x2E byte) gets
  // none more.
  const String stopped = message + stop;
#else
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  const String message = "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB";
  const String stop = ".";
  // This stop begins with 0xE3, which is greater than 0x2E, so comparing bytes alone would add a
  // second one. It has to be known as a stop.
  const String stopped = message + "\xE3\x80\x82";  // 。
#endif
  Application->ShowException(Exception(message));
  Application->ShowException(Exception(stopped));
  EXPECT_EQ(reports, (std::vector<String>{"Fennory|" + message + stop, "Fennory|" + stopped}));
}

TEST_F(ApplicationTest, ShowExceptionReportsUnderTheTitle) {
  Application->ShowException(EConvertError("Invalid file date 1980-13-01 00:00:00: month out of range"));
  Application->ShowException(std::runtime_error("Stopped."));
  Application->ShowException(std::bad_alloc());
  // bad_array_new_length derives from bad_alloc and must give the same text, not the library's own
  // what().
  Application->ShowException(std::bad_array_new_length());
#ifdef _WIN32
  // "メモリが足りません。" in code page 932.
  const String outOfMemory = "\x83\x81\x83\x82\x83\x8A\x82\xAA\x91\xAB\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81\x42";
#else
  const String outOfMemory = "Out of memory.";
#endif
  EXPECT_EQ(reports, (std::vector<String>{
                         "Fennory|Invalid file date 1980-13-01 00:00:00: month out of range.",
                         "Fennory|Stopped.",
                         "Fennory|" + outOfMemory,
                         "Fennory|" + outOfMemory,
                     }));
  // Reported errors also decide how the program ends: its exit status is now 1.
  EXPECT_EQ(Application->ExitStatus(), 1);
}

TEST_F(ApplicationTest, AStopOnRequestIsNoErrorReport) {
  Application->ShowException(EAbort("Stopped on request"));
  EXPECT_EQ(reports, std::vector<String>{});
}

TEST_F(ApplicationTest, CreateFormAppliesTheDescriptionThenRunsOnCreate) {
  // The log is shared by all probes, so entries of earlier tests are dropped first.
  TProbe::Log().clear();
  TQuietForm* form = nullptr;
  Application->CreateForm(&form);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->Owner(), Application);
  // The first form created becomes the main form; deleting it below must clear that pointer again.
  EXPECT_EQ(Application->MainForm(), form);
  EXPECT_EQ(form->Name(), "QuietForm");
  EXPECT_EQ(form->createCalls, 1);
  EXPECT_TRUE(form->senderWasSelf);
  // 303 and 5 come from the description. The handler copied them while it ran, so they show that
  // the form's own properties and its child's were set before OnCreate.
  EXPECT_EQ(form->widthSeen, 303);
  EXPECT_EQ(form->probeNumberSeen, 5);
  ASSERT_NE(form->Probe1, nullptr);
  EXPECT_EQ(form->Probe1->Owner(), form);
  EXPECT_FALSE(form->Visible);
  EXPECT_TRUE(reports.empty());
  delete form;
  EXPECT_EQ(Application->MainForm(), nullptr);
}

TEST_F(ApplicationTest, AnErrorInOnCreateIsReportedAndConstructionGoesOn) {
  TFailingForm* form = nullptr;
  // The handler's exception must not leave CreateForm: it becomes a report, and the form stays
  // usable.
  Application->CreateForm(&form);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(reports, (std::vector<String>{"Fennory|Cannot create file FileList.csv."}));
  EXPECT_TRUE(form->Visible);  // shown after the report
  delete form;
}

TEST_F(ApplicationTest, ReadErrorsLeaveCreateForm) {
  TBrokenForm* form = nullptr;
  // Unlike an error in OnCreate, an error in the description reaches the caller. It is not
  // reported, and the handler does not run.
  try {
    Application->CreateForm(&form);
    FAIL() << "no error";
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(), "Unknown property: BrokenForm.Colour");
  }
  ASSERT_NE(form, nullptr);  // stored before it is built, released by its owner
  EXPECT_FALSE(form->created);
  EXPECT_TRUE(reports.empty());
  delete form;
}

TEST_F(ApplicationTest, AFormWithoutDescriptionCannotBeCreated) {
  TMissingForm* form = nullptr;
  try {
    Application->CreateForm(&form);
    FAIL() << "no error";
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(), "Resource TMISSINGFORM not found");
  }
  // Right whether or not CreateForm stored a form before it failed, since deleting null does
  // nothing.
  delete form;
}

TEST_F(ApplicationTest, RunEndsAtThePendingTermination) {
  // Holds only if the tests before this one deleted their forms. With a main form, the first Run
  // would wait for messages instead of returning.
  ASSERT_EQ(Application->MainForm(), nullptr);
  Application->Run();  // no main form: nothing to run
  TQuietForm* form = nullptr;
  Application->CreateForm(&form);
  // The request comes before Run, which must notice it on entry; otherwise the test would hang in
  // the message loop.
  Application->Terminate();
  Application->Run();  // returns at once
  Application->ProcessMessages();
  delete form;
}

}  // namespace
