// The text comparison of SysUtils. The unit's dates are in Dates.cpp, its
// file times in FileDates.cpp, its date texts in DateTimeText.cpp and its
// file names in Paths.cpp.
#include "rtl/SysUtils.h"

bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}
