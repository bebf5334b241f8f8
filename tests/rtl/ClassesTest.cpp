/*
 * Exercises component ownership, published methods and fields, the typed reading of stored values,
 * creation by class name and the saving of string lists. Ownership is watched through TLogged,
 * whose destructor writes to a log that the tests compare in order. Stored names and values that
 * do not fit must raise EReadError, with the property or class named in its text. The list tests
 * save into a temporary folder, then compare the bytes read back or look for the file name in the
 * error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtl/Classes.h"
#include "tests/support/TestTree.h"

namespace {

// Records its destruction in a shared log.
class TLogged : public TComponent {
 public:
  TLogged(TComponent* owner, const String& name, std::vector<String>& log)
      : TComponent(owner), log_(log) {
    SetName(name);
  }
  // Name() is still readable here, as the base part is destroyed after this body; that is also why
  // an owner is logged before its components.
  ~TLogged() override { log_.push_back(Name()); }

 private:
  // A reference, so the log has to outlive the components that write to it.
  std::vector<String>& log_;
};

TEST(TComponent, OwnerReleasesItsComponentsLastCreatedFirst) {
  std::vector<String> log;
  auto* owner = new TLogged(nullptr, "Owner", log);
  auto* a = new TLogged(owner, "A", log);
  new TLogged(owner, "B", log);
  // Owned by A, not by owner, so it is not among owner's three components and goes only when A
  // does.
  new TLogged(a, "A1", log);
  new TLogged(owner, "C", log);
  ASSERT_EQ(owner->Components().size(), 3u);
  EXPECT_EQ(owner->Components()[0], a);
  EXPECT_EQ(a->Owner(), owner);
  delete owner;
  // A component's own destructor runs before it releases what it owns.
  EXPECT_EQ(log, (std::vector<String>{"Owner", "C", "B", "A", "A1"}));
}

TEST(TComponent, AComponentDeletedEarlierLeavesItsOwnersList) {
  std::vector<String> log;
  auto* owner = new TLogged(nullptr, "Owner", log);
  new TLogged(owner, "A", log);
  auto* b = new TLogged(owner, "B", log);
  new TLogged(owner, "C", log);
  // Logs B at once; a B left in owner's list would be deleted a second time below.
  delete b;
  ASSERT_EQ(owner->Components().size(), 2u);
  EXPECT_EQ(owner->Components()[0]->Name(), "A");
  EXPECT_EQ(owner->Components()[1]->Name(), "C");
  delete owner;
  EXPECT_EQ(log, (std::vector<String>{"B", "Owner", "C", "A"}));
}

TEST(TComponent, UnknownStoredPropertyNamesComponentAndProperty) {
  TComponent component(nullptr);
  component.SetName("Thing1");
  TStoredValue value;
  try {
    component.SetStoredProperty("Font.Size", value, component);
    FAIL() << "no error";
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(), "Unknown property: Thing1.Font.Size");
  }
}

TEST(TComponent, PublishedMethodsAndFields) {
  TComponent root(nullptr);
  int calls = 0;
  // The lambda is wrapped because the any_cast below asks for exactly std::function<void(int)> and
  // throws on another type.
  root.PublishMethod("Handler", std::function<void(int)>([&](int n) { calls += n; }));
  ASSERT_NE(root.PublishedMethod("Handler"), nullptr);
  EXPECT_EQ(root.PublishedMethod("handler"), nullptr);  // names are exact
  std::any_cast<std::function<void(int)>>(*root.PublishedMethod("Handler"))(3);
  EXPECT_EQ(calls, 3);

  TComponent* field = nullptr;
  // A field is published as a setter: AssignPublishedField runs it and returns true, or returns
  // false for a name that was not published.
  root.PublishField("Part1", [&](TComponent* c) { field = c; });
  TComponent part(nullptr);
  EXPECT_TRUE(root.AssignPublishedField("Part1", &part));
  EXPECT_EQ(field, &part);
  EXPECT_FALSE(root.AssignPublishedField("Part2", &part));
}

TEST(TComponent, ResolveEventChecksNameAndType) {
  using TIntEvent = std::function<void(int)>;
  TComponent root(nullptr);
  int seen = 0;
  root.PublishMethod("Good", TIntEvent([&](int n) { seen = n; }));
  root.PublishMethod("OtherType", std::function<void()>([] {}));
  TStoredValue value;
  value.text = "Good";
  TComponent::ResolveEvent<TIntEvent>("OnThing", value, root)(7);
  EXPECT_EQ(seen, 7);
  // One name is published with another signature, the other not at all; both have to fail with the
  // assignment in the text, such as "OnThing = Missing".
  for (const char* name : {"OtherType", "Missing"}) {
    value.text = name;
    try {
      TComponent::ResolveEvent<TIntEvent>("OnThing", value, root);
      ADD_FAILURE() << "no error for " << name;
    } catch (const EReadError& e) {
      EXPECT_NE(String(e.what()).find(String("OnThing = ") + name), String::npos) << e.what();
    }
  }
}

TEST(TStoredValue, ReadersRejectOtherKindsNamingTheProperty) {
  // kind keeps its default, which the readers take as an identifier, so True can be read both as a
  // boolean and as a name.
  TStoredValue ident;
  ident.text = "True";
  TStoredValue integer;
  integer.kind = TStoredValue::kInteger;
  integer.integer = -12;
  TStoredValue text;
  text.kind = TStoredValue::kString;
  text.text = "abc";
  TStoredValue number;
  number.kind = TStoredValue::kFloat;
  number.number = 1.5;

  EXPECT_TRUE(ident.AsBoolean("Visible"));
  EXPECT_EQ(ident.AsIdent("Mode"), "True");
  EXPECT_EQ(integer.AsInteger("Left"), -12);
  // An integer widens to a float, but the float 1.5 is refused as an integer below.
  EXPECT_EQ(integer.AsFloat("Ratio"), -12.0);
  EXPECT_EQ(number.AsFloat("Ratio"), 1.5);
  EXPECT_EQ(text.AsString("Caption"), "abc");

  auto expectError = [](auto read, const char* property) {
    try {
      read();
      ADD_FAILURE() << "no error for " << property;
    } catch (const EReadError& e) {
      EXPECT_NE(String(e.what()).find(property), String::npos) << e.what();
    }
  };
  expectError([&] { integer.AsBoolean("PropA"); }, "PropA");
  expectError([&] { text.AsInteger("PropB"); }, "PropB");
  expectError([&] { number.AsInteger("PropC"); }, "PropC");
  expectError([&] { ident.AsString("PropD"); }, "PropD");
  expectError([&] { text.AsIdent("PropE"); }, "PropE");
  expectError([&] { ident.AsFloat("PropF"); }, "PropF");
  TStoredValue notBoolean;
  // An identifier, so the right kind, but not a word AsBoolean accepts.
  notBoolean.text = "Maybe";
  expectError([&] { notBoolean.AsBoolean("PropG"); }, "PropG");
}

TEST(ComponentClasses, CreatesRegisteredClassesAndRejectsOthers) {
  RegisterComponentClass("TRegisteredThing", [](TComponent* owner) { return new TComponent(owner); });
  TComponent owner(nullptr);
  // The new component belongs to owner, which releases it at the end of the test, so it is not
  // deleted here.
  TComponent* made = CreateComponentByClassName("TRegisteredThing", &owner);
  EXPECT_EQ(made->Owner(), &owner);
  ASSERT_EQ(owner.Components().size(), 1u);
  try {
    CreateComponentByClassName("TNoSuchThing", &owner);
    FAIL() << "no error";
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(), "Class TNoSuchThing not found");
  }
}

// What SaveToFile writes of `list`.
String SavedText(const TStrings& list) {
  testtree::TempDir dir;
  const std::string name = dir / "FileList.csv";
  list.SaveToFile(name);
  return testtree::ReadFile(name);
}

TEST(TStrings, TextEndsEveryLineWithCrLf) {
  TStringList list;
  // An empty list gives an empty file, not a single line end.
  EXPECT_EQ(SavedText(list), "");
  list.Add("\x83\x74\x83\x40\x83\x43\x83\x8B\x88\xEA\x97\x97");
  list.Add("");
  list.Add("C:\\a,b.txt,2024/03/05");
  EXPECT_EQ(SavedText(list), String("\x83\x74\x83\x40\x83\x43\x83\x8B\x88\xEA\x97\x97\r\n"
                                "\r\n"
                                "C:\\a,b.txt,2024/03/05\r\n"));
}

TEST(TStrings, SaveToFileReplacesTheFile) {
  testtree::TempDir dir;
  const std::string name = dir / "FileList.csv";
  // 34 bytes against the 10 of the new text: writing over the start without cutting the file would
  // leave 24 old bytes behind.
  testtree::WriteFile(name, "an older and much longer content\r\n");
  TStringList list;
  list.Add("one");
  list.Add("two");
  list.SaveToFile(name);
  EXPECT_EQ(testtree::ReadFile(name), "one\r\ntwo\r\n");
}

TEST(TStrings, SaveToFileFailureIsAStreamErrorNamingTheFile) {
  testtree::TempDir dir;
  // The folder "missing" is not created, so the save has nowhere to put its file.
  const std::string name = dir / "missing/FileList.csv";
  TStringList list;
  list.Add("one");
  try {
    list.SaveToFile(name);
    FAIL() << "no error";
  } catch (const EStreamError& e) {
    EXPECT_NE(String(e.what()).find("FileList.csv"), String::npos) << e.what();
  }
}

}  // namespace
