// Basic types, errors, dates and file names of the class library that the
// program and its components are written against. Each topic has a source
// file of its own: SysUtils.cpp (text comparison), DecimalText.cpp
// (numbers), Dates.cpp (date arithmetic), FileDates.cpp (file times),
// DateTimeText.cpp (date texts) and Paths.cpp (file names).
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace platform {
struct FileTime;
struct CalendarTime;
}

// A byte string in the system's code page (see platform/Text.h).
using String = std::string;

// Whole days since 1899-12-30 plus the elapsed fraction of the day, local time.
using TDateTime = double;

// The root of every error the program raises; Message() is what the error
// report shows.
class Exception : public std::exception {
 public:
  explicit Exception(String message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const String& Message() const { return message_; }

 private:
  String message_;
};

// The silent error: ends what is running without an error report, as when
// a person asks the program to stop.
class EAbort : public Exception {
 public:
  using Exception::Exception;
};

// A value that names no valid date or time.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A stream or file that cannot be read or written.
class EStreamError : public Exception {
 public:
  using Exception::Exception;
};

// A form description that cannot be read or names something unknown.
class EReadError : public Exception {
 public:
  using Exception::Exception;
};

// True when a and b are equal with ASCII letters taken case-blind; other
// bytes must match exactly.
bool SameTextAscii(std::string_view a, std::string_view b);

// `value` in decimal digits, a comma between each group of three from the
// right and a '-' before a negative value: "121,100", "-1,000", "999".
String FormatThousands(long long value);

// Date and time arithmetic. The Encode functions raise EConvertError for
// fields that name no valid date or time.
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int minute, int second, int ms, TDateTime& result);
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int ms);
// Date plus time, with the rule for days before 1899-12-30: the time
// fraction is subtracted from the negative day number.
TDateTime ComposeDateTime(TDateTime date, TDateTime time);

// The current local date and time, with milliseconds.
TDateTime Now();

// The calendar fields of a local date and time.
struct TDateTimeFields {
  int Year, Month, Day, Hour, Minute, Second;
};

// The local date and time of a UTC file time, by the zone's rules in force
// at that time: its calendar fields, a leap second held at second 59, and
// their value with milliseconds. False when the time has no local calendar
// fields of the years 1 to 9999.
bool TryFileTimeToLocal(const platform::FileTime& utc, TDateTimeFields& fields, TDateTime& value);
// The local calendar fields of a UTC file time, at full precision, as the
// list shows a file's date. False for a zero file time (no time) and for a
// time whose local date lies outside 1601-01-01..9999-12-31; a leap second
// is held at second 59.
bool FileTimeToLocalFields(const platform::FileTime& Time, TDateTimeFields& Fields);

// The MS-DOS date (high 16 bits) and time of local calendar fields (a UTC
// file time converted by platform::FileTimeToLocalCalendar), in two-second
// steps; 0 when they have none (before 1980 or after 2107). A leap second is
// packed as second 60.
int32_t PackLocalCalendar(const platform::CalendarTime& local);
// The fields of a packed date and time without raising: false when they name
// no date or time; a leap second (second 60) is held at 59.
bool TryFileDateToFields(int32_t packed, TDateTimeFields& fields);

// The default date-time text: the date in the user's short date form, then,
// unless hour, minute and second are all 0, a blank and the long time text.
// The user's settings are read once, on first use.
// The text is appended to `out`; for fields, the text of the same date and
// time.
void AppendDateTimeText(String& out, TDateTime value);
void AppendDateTimeText(String& out, const TDateTimeFields& fields);

// The folder part of a path: everything up to and including its last
// delimiter (the system's separator, and ':' on Windows), found character by
// character in the code page. Empty when there is none.
String ExtractFilePath(const String& fileName);

// The full path of a file name, a relative name being taken from the
// current directory.
String ExpandFileName(const String& fileName);

// Pointer to the first byte of the last character of s (character-wise in the
// code page); nullptr for an empty text.
const char* AnsiLastChar(const String& s);

// s without one final folder separator (platform::kPathSeparator) when that
// is its last character in the code page; otherwise s as it is.
String ExcludeTrailingPathDelimiter(const String& s);
