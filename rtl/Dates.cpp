// Date and time arithmetic of TDateTime values.
#include "rtl/Dates.h"

#include <cmath>

#include "rtl/DecimalText.h"
#include "platform/Time.h"

namespace {

constexpr long long kMsPerDay = 86400000;
// Day number of 0001-01-01 counted from 1899-12-30.
constexpr long long kFirstDay = -693593;
// Day number of 9999-12-31 counted from 1899-12-30.
constexpr long long kLastDay = 2958465;

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && platform::IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The reason the fields name no date, or nullptr when they name one.
const char* DateFieldError(int year, int month, int day) {
  if (year < 1 || year > 9999) return "year out of range";
  if (month < 1 || month > 12) return "month out of range";
  if (day < 1 || day > DaysInMonth(year, month)) return "day out of range";
  return nullptr;
}

const char* TimeFieldError(int hour, int minute, int second, int ms) {
  if (hour < 0 || hour >= 24) return "hour out of range";
  if (minute < 0 || minute >= 60) return "minute out of range";
  if (second < 0 || second >= 60) return "second out of range";
  if (ms < 0 || ms >= 1000) return "millisecond out of range";
  return nullptr;
}

// "a<separator>b<separator>c", a with at least `firstDigits` digits, b and c
// with two: the text of a date or a time in an error message.
String FieldsText(int a, int firstDigits, char separator, int b, int c) {
  String text;
  AppendNumber(text, a, firstDigits);
  text += separator;
  AppendNumber(text, b, 2);
  text += separator;
  AppendNumber(text, c, 2);
  return text;
}

String DateText(int year, int month, int day) { return FieldsText(year, 4, '-', month, day); }

String TimeText(int hour, int minute, int second) { return FieldsText(hour, 2, ':', minute, second); }

// Splits a value into its day number (counted toward zero) and the
// milliseconds of its time part. The time part is the absolute fractional
// part; a fraction that rounds up to a whole day carries into the day.
bool SplitDateTime(TDateTime value, long long& day, long long& ms) {
  if (!std::isfinite(value)) return false;
  double whole = std::trunc(value);
  if (whole < double(kFirstDay) - 1 || whole > double(kLastDay) + 1) return false;
  day = static_cast<long long>(whole);
  ms = std::llround(std::fabs(value - whole) * double(kMsPerDay));
  if (ms >= kMsPerDay) {
    ms = 0;
    day += value < 0 ? -1 : 1;
  }
  return true;
}

void CivilFromDay(long long day, int& year, int& month, int& dayOfMonth) {
  // Days since 0000-03-01, so that the leap day ends each 4-year cycle.
  long long z = day + 693594 + 305;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long dayOfEra = z - era * 146097;
  long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  long long monthIndex = (5 * dayOfYear + 2) / 153;  // 0 = March
  dayOfMonth = int(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  month = int(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  year = int(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

}  // namespace

const char* DateTimeFieldsError(const TDateTimeFields& f) {
  const char* error = DateFieldError(f.Year, f.Month, f.Day);
  return error ? error : TimeFieldError(f.Hour, f.Minute, f.Second, 0);
}

TDateTimeFields DateTimeFieldsOf(TDateTime value) {
  long long dayNumber = 0, total = 0;
  TDateTimeFields f{};
  if (SplitDateTime(value, dayNumber, total) && dayNumber >= kFirstDay && dayNumber <= kLastDay)
    CivilFromDay(dayNumber, f.Year, f.Month, f.Day);
  else
    total = 0;
  f.Second = int(total / 1000 % 60);
  f.Minute = int(total / 60000 % 60);
  f.Hour = int(total / 3600000);
  return f;
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
  if (DateFieldError(year, month, day)) return false;
  result = double(platform::DaysSinceYearOne(year, month, day) + kFirstDay);
  return true;
}

bool TryEncodeTime(int hour, int minute, int second, int ms, TDateTime& result) {
  if (TimeFieldError(hour, minute, second, ms)) return false;
  long long total = ((hour * 60LL + minute) * 60 + second) * 1000 + ms;
  result = double(total) / double(kMsPerDay);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime result;
  if (!TryEncodeDate(year, month, day, result))
    throw EConvertError("Invalid date " + DateText(year, month, day) + ": " +
                        DateFieldError(year, month, day));
  return result;
}

TDateTime EncodeTime(int hour, int minute, int second, int ms) {
  TDateTime result;
  if (!TryEncodeTime(hour, minute, second, ms, result)) {
    String text = TimeText(hour, minute, second);
    text += '.';
    AppendNumber(text, ms, 3);
    throw EConvertError("Invalid time " + text + ": " + TimeFieldError(hour, minute, second, ms));
  }
  return result;
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time) {
  double day = std::trunc(date);
  double fraction = std::fabs(time - std::trunc(time));
  return day < 0 ? day - fraction : day + fraction;
}

TDateTime Now() {
  platform::CalendarTime now = platform::LocalNow();
  TDateTime date, time;
  if (!TryEncodeDate(now.year, now.month, now.day, date)) return 0;
  if (!TryEncodeTime(now.hour, now.minute, now.second, now.milliseconds, time)) time = 0;
  return ComposeDateTime(date, time);
}
