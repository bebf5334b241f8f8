// The user's date and time settings, read from the locale of the running
// thread (on POSIX: the current C locale), and the system's own rendering of
// a date or time by a pattern. One implementation over POSIX
// (DateFormatPosix.cpp, strftime's patterns) and one over Win32
// (DateFormatWin32.cpp, GetDateFormatA's and GetTimeFormatA's).
#pragma once

#include <string>
#include <vector>

#include "platform/Time.h"

namespace platform {

struct DateTimeToken {
  enum Kind {
    kLiteral,    // text, written as it stands
    kYear,       // digits = 2 or 4
    kMonth,      // digits = 1 or 2 (minimum digits)
    kDay,        // digits = 1 or 2
    kHour24,     // digits = 1 or 2
    kHour12,     // digits = 1 or 2
    kMinute,     // two digits
    kSecond,     // two digits
    kAmPm,       // the locale's morning or afternoon text
    // The whole date (time) as the system makes it from the pattern in
    // `text`: a form that names days, months or eras, or holds anything
    // else the fields above cannot carry. See SystemDateText.
    kSystemDate,
    kSystemTime,
  };
  Kind kind = kLiteral;
  int digits = 0;
  std::string text;  // for kLiteral, kSystemDate and kSystemTime
};

struct DateTimeFormat {
  std::vector<DateTimeToken> date;  // the short date text
  std::vector<DateTimeToken> time;  // the long time text
  std::string amText, pmText;
};

// A form of digits and literals only becomes tokens, which the portable code
// renders quickly; any other form is one kSystemDate (kSystemTime) token. On
// POSIX a two-digit year (%y) is widened to four digits (%Y).
DateTimeFormat LocaleDateTimeFormat();

// The text the system makes of the local date (time) `c` by `pattern`, a
// pattern of the system's own kind (strftime's on POSIX; GetDateFormatA's and
// GetTimeFormatA's on Windows), with the names of the current locale (the
// thread's). Empty when the system cannot make one.
std::string SystemDateText(const std::string& pattern, const CalendarTime& c);
std::string SystemTimeText(const std::string& pattern, const CalendarTime& c);

}  // namespace platform
