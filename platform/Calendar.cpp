// Arithmetic of the Gregorian calendar, the same on every system.
#include "platform/Time.h"

namespace platform {

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

long long DaysSinceYearOne(int year, int month, int day) {
  static const int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const long long y = year - 1;
  return y * 365 + y / 4 - y / 100 + y / 400 + kDaysBefore[month - 1] + day - 1 +
         (IsLeapYear(year) && month > 2 ? 1 : 0);
}

}  // namespace platform
