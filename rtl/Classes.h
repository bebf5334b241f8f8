// Components, string lists and the stored values of form descriptions.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "rtl/SysUtils.h"

// One stored value of a form description, as read from the text.
struct TStoredValue {
  enum Kind { kIdent, kInteger, kFloat, kString, kStrings, kSet };
  Kind kind = kIdent;
  String text;                 // kIdent (the name) or kString (in the code page)
  long long integer = 0;       // kInteger
  double number = 0;           // kFloat
  std::vector<String> items;   // kStrings (lines) or kSet (member names)

  // Typed readers; each raises EReadError naming `property` for a value of
  // another kind.
  bool AsBoolean(const String& property) const;
  long long AsInteger(const String& property) const;
  double AsFloat(const String& property) const;
  const String& AsString(const String& property) const;
  const String& AsIdent(const String& property) const;
  // An enumeration value stored by its name; names[i] is the name of value i.
  template <class Enum, size_t N>
  Enum AsEnum(const String& property, const char* const (&names)[N]) const {
    const String& name = AsIdent(property);
    for (size_t i = 0; i < N; ++i)
      if (name == names[i]) return static_cast<Enum>(i);
    throw EReadError("Invalid property value: " + property + " = " + name);
  }
};

// The base of everything that has an owner and a name and can be stored in a
// form description. A component releases the components it owns, last
// created first.
class TComponent {
 public:
  explicit TComponent(TComponent* AOwner);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  const String& Name() const { return name_; }
  void SetName(const String& name) { name_ = name; }
  const std::vector<TComponent*>& Components() const { return components_; }

  // Applies one stored property; `root` is the component whose description
  // is being read (it resolves event handler names). Raises EReadError for a
  // property this class does not publish or a value it cannot take.
  virtual void SetStoredProperty(const String& property, const TStoredValue& value,
                                 TComponent& root);

  // Published methods and fields of a root component, found by name while
  // its description is read.
  void PublishMethod(const String& name, std::any method);
  const std::any* PublishedMethod(const String& name) const;
  void PublishField(const String& name, std::function<void(TComponent*)> assign);
  // Assigns `component` to the published field `name`; false when there is none.
  bool AssignPublishedField(const String& name, TComponent* component);

  // Resolves the handler named by `value` among root's published methods as
  // an event of type Event; raises EReadError when there is none of that type.
  template <class Event>
  static Event ResolveEvent(const String& property, const TStoredValue& value, TComponent& root) {
    const String& name = value.AsIdent(property);
    const std::any* method = root.PublishedMethod(name);
    const Event* event = method ? std::any_cast<Event>(method) : nullptr;
    if (!event) throw EReadError("Invalid property value: " + property + " = " + name);
    return *event;
  }

 private:
  TComponent* owner_;
  String name_;
  std::vector<TComponent*> components_;
  std::map<String, std::any> methods_;
  std::map<String, std::function<void(TComponent*)>> fields_;
};

// Creates components by class name while form descriptions are read.
using TComponentFactory = std::function<TComponent*(TComponent* owner)>;
void RegisterComponentClass(const String& className, TComponentFactory factory);
TComponent* CreateComponentByClassName(const String& className, TComponent* owner);

// An ordered list of lines. The lines are kept as the bytes they are saved
// as, each followed by CR LF, in blocks of about 1 MiB: a list of hundreds of
// thousands of lines costs little more than its file, and saving writes the
// blocks as they are.
class TStrings {
 public:
  virtual ~TStrings() = default;
  int Add(std::string_view line);
  int Count() const { return int(index_.size()); }
  String operator[](int index) const { return String(Line(index)); }
  String Strings(int index) const { return String(Line(index)); }
  // The line itself, valid until the list changes.
  std::string_view Line(int index) const;
  void Clear() {
    blocks_.clear();
    index_.clear();
  }
  // Copies the lines of `source`; the source stays as it is.
  void Assign(const TStrings& source) {
    if (&source == this) return;
    blocks_ = source.blocks_;
    index_ = source.index_;
  }
  // Replaces `fileName` with every line followed by CR LF, no byte-order
  // mark; the old file is kept unchanged when anything fails, and
  // EStreamError is raised. A person's request to stop
  // that came before the new text is in place (platform::StopRequestedNow)
  // keeps the old file too, and raises EAbort.
  void SaveToFile(const String& fileName) const;

 private:
  struct LineRef {
    uint32_t block, offset, length;
  };
  std::vector<String> blocks_;
  std::vector<LineRef> index_;
};

// The string list: lines in the order they are added.
class TStringList : public TStrings {};
