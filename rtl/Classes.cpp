/*
 * Reads stored property values by type, keeps components in ownership trees, finds classes,
 * methods and fields by name, and holds lines of text for saving. A value whose kind does not fit
 * its property ends in EReadError. A factory registered under a class name makes the component,
 * whose constructor enters it in its owner's list. Lines are stored in blocks already in the form
 * they have on disk, so saving passes whole blocks on.
 */
#include "rtl/Classes.h"

#include <algorithm>

#include "platform/FileReplacing.h"

namespace {

const char* KindName(TStoredValue::Kind kind) {
  switch (kind) {
    case TStoredValue::kIdent: return "an identifier";
    case TStoredValue::kInteger: return "an integer";
    case TStoredValue::kFloat: return "a number";
    case TStoredValue::kString: return "a string";
    case TStoredValue::kStrings: return "a list of strings";
    case TStoredValue::kSet: return "a set";
  }
  return "a value";
}

[[noreturn]] void WrongKind(const String& property, const char* expected, TStoredValue::Kind found) {
  throw EReadError("Invalid property value: " + property + " expects " + expected + ", not " +
                   KindName(found));
}

// The map is built on the first call, so classes can be registered during static initialization,
// whatever the order of the source files.
std::map<String, TComponentFactory>& ComponentClasses() {
  static std::map<String, TComponentFactory> classes;
  return classes;
}

}  // namespace

// ---------------------------------------------------------------------------
// TStoredValue

bool TStoredValue::AsBoolean(const String& property) const {
  if (kind == kIdent) {
    if (SameTextAscii(text, "True")) return true;
    if (SameTextAscii(text, "False")) return false;
    throw EReadError("Invalid property value: " + property + " = " + text);
  }
  WrongKind(property, "True or False", kind);
}

long long TStoredValue::AsInteger(const String& property) const {
  if (kind != kInteger) WrongKind(property, "an integer", kind);
  return integer;
}

double TStoredValue::AsFloat(const String& property) const {
  if (kind == kFloat) return number;
  // A whole number may be stored as an integer: 3 is read as 3.0.
  if (kind == kInteger) return double(integer);
  WrongKind(property, "a number", kind);
}

const String& TStoredValue::AsString(const String& property) const {
  if (kind != kString) WrongKind(property, "a string", kind);
  return text;
}

const String& TStoredValue::AsIdent(const String& property) const {
  if (kind != kIdent) WrongKind(property, "an identifier", kind);
  return text;
}

// ---------------------------------------------------------------------------
// TComponent

TComponent::TComponent(TComponent* AOwner) : owner_(AOwner) {
  // From here on the owner deletes this component, so one that has an owner must come from new.
  if (owner_) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
  // Deletes the newest first. Each child is taken off the list and loses its owner before its
  // deletion, so its destructor leaves this list alone.
  while (!components_.empty()) {
    TComponent* component = components_.back();
    components_.pop_back();
    component->owner_ = nullptr;
    delete component;
  }
  if (owner_) {
    // Deleted ahead of its owner: leaving the list keeps the owner from deleting it again.
    std::vector<TComponent*>& siblings = owner_->components_;
    auto it = std::find(siblings.begin(), siblings.end(), this);
    if (it != siblings.end()) siblings.erase(it);
  }
}

void TComponent::SetStoredProperty(const String& property, const TStoredValue&, TComponent&) {
  throw EReadError("Unknown property: " + (name_.empty() ? String("(unnamed component)") : name_) +
                   "." + property);
}

void TComponent::PublishMethod(const String& name, std::any method) {
  methods_[name] = std::move(method);
}

const std::any* TComponent::PublishedMethod(const String& name) const {
  auto it = methods_.find(name);
  return it == methods_.end() ? nullptr : &it->second;
}

void TComponent::PublishField(const String& name, std::function<void(TComponent*)> assign) {
  fields_[name] = std::move(assign);
}

bool TComponent::AssignPublishedField(const String& name, TComponent* component) {
  auto it = fields_.find(name);
  if (it == fields_.end()) return false;
  it->second(component);
  return true;
}

void RegisterComponentClass(const String& className, TComponentFactory factory) {
  // A second registration under the same name replaces the first.
  ComponentClasses()[className] = std::move(factory);
}

TComponent* CreateComponentByClassName(const String& className, TComponent* owner) {
  auto& classes = ComponentClasses();
  auto it = classes.find(className);
  if (it == classes.end()) throw EReadError("Class " + className + " not found");
  return it->second(owner);
}

// ---------------------------------------------------------------------------
// TStrings

namespace {
const size_t kBlockSize = size_t(1) << 20;
}  // namespace

int TStrings::Add(std::string_view line) {
  const size_t size = line.size() + 2;
  // A line never spans two blocks: with 6 bytes free, a line of 5 needs 7 with its line break and
  // starts a new block. A line too big for the usual size gets a block of its own size.
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < size) {
    blocks_.emplace_back();
    blocks_.back().reserve(size > kBlockSize ? size : kBlockSize);
  }
  String& block = blocks_.back();
  // Taken before the append, while the block's size is still the line's start: "ab" and then "c"
  // get offsets 0 and 4. The length leaves out the line break.
  index_.push_back({uint32_t(blocks_.size() - 1), uint32_t(block.size()), uint32_t(line.size())});
  block.append(line.data(), line.size());
  block.append("\r\n", 2);
  return int(index_.size()) - 1;
}

std::string_view TStrings::Line(int index) const {
  // A negative index becomes a huge one, so at() rejects it too.
  const LineRef& ref = index_.at(size_t(index));
  return std::string_view(blocks_[ref.block]).substr(ref.offset, ref.length);
}

void TStrings::SaveToFile(const String& fileName) const {
  std::vector<std::string_view> pieces(blocks_.begin(), blocks_.end());
  try {
    platform::WriteFileReplacing(fileName, pieces);
  } catch (const platform::FileError& error) {
    throw EStreamError(error.what());
  } catch (const platform::ReplacementStopped& stop) {
    throw EAbort(stop.what());
  }
}
