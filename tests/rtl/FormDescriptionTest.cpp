/*
 * Feeds textual form descriptions to ReadComponentDescription and checks what reaches the
 * components, or which EReadError comes out. TProbeRoot publishes fields and a handler by name,
 * and the reader uses those names to attach nested objects and events; the probes write each
 * property they receive to a shared log, which shows the order. TFormProbe does the same job for
 * the real properties of TForm. The log outlives a test, so the fixture empties it before each
 * one.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "rtl/FormDescription.h"
#include "rtl/Forms.h"
#include "tests/rtl/Probe.h"

namespace {

// A root component with two published fields and one handler.
class TProbeRoot : public TProbe {
 public:
  TProbeRoot() : TProbe(nullptr) {
    // The reader finds the field by the object's name in the description. The cast leaves the
    // pointer null if the object is of an unrelated class.
    PublishField("Probe1", [this](TComponent* c) { Probe1 = dynamic_cast<TProbe*>(c); });
    PublishField("Probe2", [this](TComponent* c) { Probe2 = dynamic_cast<TProbe*>(c); });
    // The handler appends its argument, so a test can tell whether it ran and how often.
    PublishMethod("ProbeHandler", TProbeEvent([this](const String& what) { handled += what; }));
  }
  TProbe* Probe1 = nullptr;
  TProbe* Probe2 = nullptr;
  String handled;
};

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef _WIN32
    // The native run expects texts to stay in UTF-8, so the locale must not depend on the
    // environment of the test run.
    std::setlocale(LC_ALL, "C.UTF-8");
#endif
    TProbe::Log().clear();
  }
};

// "ＭＳ ゴシック" in UTF-8 as stored, and as the system's code page holds it.
const char* const kFontUtf8 = "\xEF\xBC\xAD\xEF\xBC\xB3 \xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF";
#ifdef _WIN32
const char* const kFontSystem = "\x82\x6C\x82\x72 \x83\x53\x83\x56\x83\x62\x83\x4E";
#else
// Natively the stored form and the system's form are the same bytes, so the font name must pass
// through unchanged.
const char* const kFontSystem = kFontUtf8;
#endif

// The description mixes value kinds and puts root properties both before and after a nested
// object, so the log also shows that the reader returns to the root after the inner 'end'.
TEST_F(ReaderTest, AppliesEveryKindOfValueInOrder) {
  const String text = String(
      "object Root1: TProbeRoot\n"
      "  Number = -12\n"
      "  Font.Name = '") + kFontUtf8 + "'\n"
      "  object Probe1: TProbe\n"
      "    Ident = tmCreate\n"
      "    Flag = True\n"
      "    Ratio = 1.5\n"
      "    Text = 'it''s'\n"
      "    FileMask.Strings = (\n"
      "      '*.*'\n"
      "      '*.txt')\n"
      "    Options = [opOne, opTwo]\n"
      "    OnProbe = ProbeHandler\n"
      "  end\n"
      "  Options = []\n"
      "  Lines = ()\n"
      "  Flag = false\n"
      "end\n";
  TProbeRoot root;
  // Drops whatever was logged while the root was built, so that the expected list can begin with
  // the first property read.
  TProbe::Log().clear();
  // The third argument is the class the description must name; the fourth is the label that error
  // messages put before the line number.
  ReadComponentDescription(text, root, "TProbeRoot", "TPROBEROOT");

  EXPECT_EQ(root.Name(), "Root1");
  // The whole list is compared, so an extra, missing or misplaced assignment fails. It also fixes
  // some details of reading: a doubled quote gives one quote, 'false' is accepted in lower case,
  // and empty sets and lists are still passed on.
  EXPECT_EQ(TProbe::Log(), (std::vector<String>{
                               "Root1.Number=-12",
                               String("Root1.Font.Name=") + kFontSystem,
                               "TProbe constructed",
                               "Probe1.Ident=tmCreate",
                               "Probe1.Flag=true",
                               "Probe1.Ratio=1.500000",
                               "Probe1.Text=it's",
                               "Probe1.FileMask.Strings=(*.*|*.txt)",
                               "Probe1.Options=[opOne|opTwo]",
                               "Probe1.OnProbe=ProbeHandler",
                               "Root1.Options=[]",
                               "Root1.Lines=()",
                               "Root1.Flag=false",
                           }));
  ASSERT_NE(root.Probe1, nullptr);
  EXPECT_EQ(root.Probe1->Name(), "Probe1");
  EXPECT_EQ(root.Probe1->Owner(), &root);
  // The text has no object of this name, so its published field is left alone.
  EXPECT_EQ(root.Probe2, nullptr);
  ASSERT_TRUE(root.Probe1->OnProbe);
  // The handler was named inside Probe1 but published by the root; calling it shows that names are
  // looked up in the root.
  root.Probe1->OnProbe("called");
  EXPECT_EQ(root.handled, "called");
}

TEST_F(ReaderTest, NestedObjectsAreOwnedByTheRoot) {
  // The last 'end' has no line break after it, which the reader must accept.
  const String text =
      "object Root1: TProbeRoot\n"
      "  object Probe1: TProbe\n"
      "    object Probe2: TProbe\n"
      "      Number = 2\n"
      "    end\n"
      "  end\n"
      "end";
  TProbeRoot root;
  ReadComponentDescription(text, root, "TProbeRoot", "TPROBEROOT");
  ASSERT_NE(root.Probe2, nullptr);
  // Ownership does not follow the nesting: Probe2 stands inside Probe1 in the text, yet the root
  // owns both, and so Components() counts two.
  EXPECT_EQ(root.Probe2->Owner(), &root);
  EXPECT_EQ(root.Probe2->Number, 2);
  // No line sets the Number of Probe1, so it must keep its initial 99; a 2 here would mean that
  // the inner object's value had gone to the outer one.
  EXPECT_EQ(root.Probe1->Number, 99);
  EXPECT_EQ(root.Components().size(), 2u);
}

struct ErrorCase {
  // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  const char* text;
  const char* message;  // expected part of the message
};

class ReaderErrorTest : public ReaderTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ReaderErrorTest, RaisesReadError) {
  TProbeRoot root;
  try {
    ReadComponentDescription(GetParam().text, root, "TProbeRoot", "TPROBEROOT");
    // Leaves the test at once. An exception of a type other than EReadError is not caught here,
    // and GoogleTest reports it as a failure.
    FAIL() << "no error";
  } catch (const EReadError& e) {
    EXPECT_NE(String(e.what()).find(GetParam().message), String::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Descriptions, ReaderErrorTest,
    ::testing::Values(
        ErrorCase{"UnknownProperty", "object Root1: TProbeRoot\n  object Probe1: TProbe\n"
                                     "    Colour = 5\n  end\nend\n",
                  "Unknown property: Probe1.Colour"},
        ErrorCase{"UnknownClass", "object Root1: TProbeRoot\n  object Probe1: TNoSuchClass\n"
                                  "  end\nend\n",
                  "Class TNoSuchClass not found"},
        ErrorCase{"MissingField", "object Root1: TProbeRoot\n  object Probe7: TProbe\n"
                                  "  end\nend\n",
                  "Field Root1.Probe7 not found"},
        ErrorCase{"WrongRootClass", "object Root1: TOtherRoot\nend\n",
                  "TPROBEROOT, line 1: the description is of class TOtherRoot, not TProbeRoot"},
        ErrorCase{"UnknownHandler", "object Root1: TProbeRoot\n  OnProbe = NoHandler\nend\n",
                  "Invalid property value: OnProbe = NoHandler"},
        ErrorCase{"WrongValueKind", "object Root1: TProbeRoot\n  Number = 'ten'\nend\n",
                  "Number"},
        ErrorCase{"MissingEquals", "object Root1: TProbeRoot\n  Number = 1\n  Flag True\nend\n",
                  "TPROBEROOT, line 3: '=' expected"},
        ErrorCase{"UnterminatedString", "object Root1: TProbeRoot\n\n  Text = 'abc\nend\n",
                  "TPROBEROOT, line 3: unterminated string"},
        ErrorCase{"MissingEnd", "object Root1: TProbeRoot\n  Number = 1\n",
                  "TPROBEROOT, line 3: 'end' expected"},
        ErrorCase{"StrayCharacter", "object Root1: TProbeRoot\n  Number = 1;\nend\n",
                  "TPROBEROOT, line 2: unexpected ';'"},
        ErrorCase{"TextAfterEnd", "object Root1: TProbeRoot\nend\nend\n",
                  "TPROBEROOT, line 3: text after the final 'end'"},
        ErrorCase{"BadSet", "object Root1: TProbeRoot\n  Options = [a b]\nend\n",
                  "TPROBEROOT, line 2: ']' expected"},
        ErrorCase{"BadStringList", "object Root1: TProbeRoot\n  Lines = (\n    'a'\n    b)\nend\n",
                  "TPROBEROOT, line 4: string or ')' expected"},
        ErrorCase{"NoObject", "Number = 1\n", "TPROBEROOT, line 1: 'object' expected"},
        ErrorCase{"MissingValue", "object Root1: TProbeRoot\n  Lines = (\n  ) Number = )\nend\n",
                  "TPROBEROOT, line 3: value expected"},
        ErrorCase{"HugeInteger", "object Root1: TProbeRoot\n  Number = 99999999999999999999\nend\n",
                  "TPROBEROOT, line 2: integer out of range"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return String(info.param.name); });

// A form whose description exercises every stored property of TForm.
class TFormProbe : public TForm {
 public:
  explicit TFormProbe(TComponent* owner) : TForm(owner) {
    // The only handler this form publishes; any other handler name in a description is an error.
    PublishMethod("FormCreate", TNotifyEvent([this](TComponent*) { created = true; }));
  }
  String ClassName() const override { return "TFormProbe"; }
  bool created = false;
};

TEST_F(ReaderTest, AppliesTheStoredPropertiesOfAForm) {
  const String text = String(
      "object Form1: TFormProbe\n"
      "  Left = 272\n"
      "  Top = -166\n"
      "  BorderStyle = bsDialog\n"
      "  Caption = 'Title'\n"
      "  ClientHeight = 28\n"
      "  ClientWidth = 303\n"
      "  Color = clBtnFace\n"
      "  Font.Charset = SHIFTJIS_CHARSET\n"
      "  Font.Color = clWindowText\n"
      "  Font.Height = -12\n"
      "  Font.Name = '") + kFontUtf8 + "'\n"
      "  Font.Style = [fsBold, fsItalic]\n"
      "  OldCreateOrder = True\n"
      "  Position = poScreenCenter\n"
      "  Visible = True\n"
      "  OnCreate = FormCreate\n"
      "  PixelsPerInch = 120\n"
      "  TextHeight = 12\n"
      "end\n";
  TFormProbe form(nullptr);
  // ClassName() must match the class in the first line of the text, or the reader refuses the
  // description.
  ReadComponentDescription(text, form, form.ClassName(), "TFORMPROBE");
  EXPECT_EQ(form.Name(), "Form1");
  EXPECT_EQ(form.Left, 272);
  EXPECT_EQ(form.Top, -166);
  EXPECT_EQ(form.BorderStyle, bsDialog);
  EXPECT_EQ(form.Caption, "Title");
  EXPECT_EQ(form.ClientHeight, 28);
  EXPECT_EQ(form.ClientWidth, 303);
  // System colours are held as 0xFF000000 plus the Windows colour index, 15 for the button face
  // and 8 for window text. The cast is needed for the comparison because such values exceed a
  // signed 32-bit integer.
  EXPECT_EQ(uint32_t(form.Color), 0xFF00000Fu);
  EXPECT_EQ(form.Font.Charset, 128);
  EXPECT_EQ(uint32_t(form.Font.Color), 0xFF000008u);
  EXPECT_EQ(form.Font.Height, -12);
  EXPECT_EQ(form.Font.Name, kFontSystem);
  EXPECT_EQ(form.Font.Style, (std::vector<String>{"fsBold", "fsItalic"}));
  EXPECT_TRUE(form.OldCreateOrder);
  EXPECT_EQ(form.Position, poScreenCenter);
  EXPECT_TRUE(form.Visible);
  EXPECT_EQ(form.PixelsPerInch, 120);
  EXPECT_EQ(form.TextHeight, 12);
  ASSERT_TRUE(form.OnCreate);
  EXPECT_FALSE(form.created);  // reading binds the handler, it does not call it
  // Called with the form as sender, to show that the bound handler belongs to this very object.
  form.OnCreate(&form);
  EXPECT_TRUE(form.created);
}

TEST_F(ReaderTest, FormPropertiesTakeNamesAndNumbers) {
  struct Case { const char* line; std::function<bool(const TFormProbe&)> check; } cases[] = {
      {"Color = 255", [](const TFormProbe& f) { return f.Color == 255; }},
      {"Font.Charset = ANSI_CHARSET", [](const TFormProbe& f) { return f.Font.Charset == 0; }},
      {"Font.Charset = DEFAULT_CHARSET", [](const TFormProbe& f) { return f.Font.Charset == 1; }},
      {"Font.Charset = 134", [](const TFormProbe& f) { return f.Font.Charset == 134; }},
      {"BorderStyle = bsSizeToolWin", [](const TFormProbe& f) { return f.BorderStyle == bsSizeToolWin; }},
      {"BorderStyle = bsNone", [](const TFormProbe& f) { return f.BorderStyle == bsNone; }},
      {"Position = poOwnerFormCenter", [](const TFormProbe& f) { return f.Position == poOwnerFormCenter; }},
      {"Position = poDesigned", [](const TFormProbe& f) { return f.Position == poDesigned; }},
  };
  for (const auto& c : cases) {
    TFormProbe form(nullptr);
    // These three start with values that no case below expects, so a line that the reader skipped
    // could not pass by leaving the initial value in place.
    form.BorderStyle = bsDialog;
    form.Position = poScreenCenter;
    form.Font.Charset = 77;
    ReadComponentDescription(String("object Form1: TFormProbe\n  ") + c.line + "\nend\n", form,
                             form.ClassName(), "TFORMPROBE");
    EXPECT_TRUE(c.check(form)) << c.line;
  }
}

TEST_F(ReaderTest, FormRejectsUnknownPropertiesAndValues) {
  // Near misses of accepted lines: ClientWidth exists but Width does not, a set needs its brackets
  // even for one element, and an enumeration takes no number, although Color and Font.Charset do.
  // The value for Left is 2 to the power of 32, which would turn into 0 if it were cut to 32 bits
  // instead of being refused.
  struct Case { const char* line; const char* message; } cases[] = {
      {"Width = 10", "Unknown property: Form1.Width"},
      {"Font.Size = 9", "Unknown property: Form1.Font.Size"},
      {"BorderStyle = bsFancy", "Invalid property value: BorderStyle = bsFancy"},
      {"Position = 3", "Position"},
      {"Color = clPurple", "Invalid property value: Color = clPurple"},
      {"Font.Charset = GB2312_CHARSET", "Font.Charset = GB2312_CHARSET"},
      {"Font.Style = fsBold", "Font.Style"},
      {"Visible = Yes", "Visible = Yes"},
      {"Left = 4294967296", "Left"},
      {"OnCreate = FormDestroy", "Invalid property value: OnCreate = FormDestroy"},
  };
  for (const auto& c : cases) {
    // A new form for each case, so that nothing set before an error carries over into the next.
    TFormProbe form(nullptr);
    try {
      ReadComponentDescription(String("object Form1: TFormProbe\n  ") + c.line + "\nend\n", form,
                               form.ClassName(), "TFORMPROBE");
      ADD_FAILURE() << "no error for " << c.line;
    } catch (const EReadError& e) {
      // Only part of the message is compared; some cases ask for no more than the name of the
      // property.
      EXPECT_NE(String(e.what()).find(c.message), String::npos) << e.what();
    }
  }
}

}  // namespace
