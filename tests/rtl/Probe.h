// A component for the reader tests: it records its construction and every
// stored property it is given, in order, in a shared log.
#pragma once

#include <functional>
#include <vector>

#include "rtl/Classes.h"

using TProbeEvent = std::function<void(const String& what)>;

class TProbe : public TComponent {
 public:
  explicit TProbe(TComponent* owner);
  // Accepts the properties Ident, Flag, Number, Ratio, Text, Lines,
  // Font.Name, FileMask.Strings, Options and OnProbe; any other is unknown.
  void SetStoredProperty(const String& property, const TStoredValue& value,
                         TComponent& root) override;

  bool Flag = false;
  long long Number = 0;
  double Ratio = 0;
  String Text;
  std::vector<String> Lines;
  std::vector<String> Options;
  TProbeEvent OnProbe;

  // Entries like "Probe1.Number=-12" and "TProbe constructed".
  static std::vector<String>& Log();
};
