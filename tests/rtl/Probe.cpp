/*
 * Implements a component that logs its construction and the stored properties it accepts, and
 * registers its class during static initialization so it can be created by the name "TProbe".
 */
#include "tests/rtl/Probe.h"

namespace {

const bool kRegistered = [] {
  RegisterComponentClass("TProbe", [](TComponent* owner) { return new TProbe(owner); });
  return true;
}();

// The bar goes in once text is non-empty: {"a", "b"} gives "a|b", while {"", "a"} gives just "a".
String Joined(const std::vector<String>& items) {
  String text;
  for (const String& item : items) text += (text.empty() ? "" : "|") + item;
  return text;
}

}  // namespace

// A local static is built on first use, so the log is ready whenever a probe is constructed.
std::vector<String>& TProbe::Log() {
  static std::vector<String> log;
  return log;
}

TProbe::TProbe(TComponent* owner) : TComponent(owner) {
  Number = 99;  // construction value, overwritten by a stored one
  Log().push_back("TProbe constructed");
}

// The entry is pushed last, so a property whose conversion, kind check or event lookup throws
// leaves no entry. Ident is logged without being stored in a field.
void TProbe::SetStoredProperty(const String& property, const TStoredValue& value,
                               TComponent& root) {
  String entry = Name() + "." + property + "=";
  if (property == "Ident") {
    entry += value.AsIdent(property);
  } else if (property == "Flag") {
    Flag = value.AsBoolean(property);
    entry += Flag ? "true" : "false";
  } else if (property == "Number") {
    Number = value.AsInteger(property);
    entry += std::to_string(Number);
  } else if (property == "Ratio") {
    Ratio = value.AsFloat(property);
    // std::to_string writes six decimals, so 0.5 is logged as 0.500000.
    entry += std::to_string(Ratio);
  } else if (property == "Text" || property == "Font.Name") {
    Text = value.AsString(property);
    entry += Text;
  } else if (property == "Lines" || property == "FileMask.Strings") {
    if (value.kind != TStoredValue::kStrings) throw EReadError(property + " expects strings");
    Lines = value.items;
    entry += "(" + Joined(Lines) + ")";
  } else if (property == "Options") {
    if (value.kind != TStoredValue::kSet) throw EReadError(property + " expects a set");
    Options = value.items;
    entry += "[" + Joined(Options) + "]";
  } else if (property == "OnProbe") {
    OnProbe = ResolveEvent<TProbeEvent>(property, value, root);
    entry += value.text;
  } else {
    TComponent::SetStoredProperty(property, value, root);
  }
  Log().push_back(entry);
}
