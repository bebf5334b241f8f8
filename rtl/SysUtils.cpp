#include "SysUtils.h"

#include <cmath>
#include <cstring>

#include "DateTimeText.h"
#include "Platform.h"

namespace {

constexpr long long kMsPerDay = 86400000;
// Day number of 0001-01-01 counted from 1899-12-30.
constexpr long long kFirstDay = -693593;
// Day number of 9999-12-31 counted from 1899-12-30.
constexpr long long kLastDay = 2958465;

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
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

// Appends `value` in decimal, zero-padded to at least `digits` digits.
void AppendNumber(String& out, long long value, int digits) {
  char buffer[24];
  char* end = buffer + sizeof buffer;
  char* p = end;
  const bool negative = value < 0;
  unsigned long long rest = negative ? 0ULL - static_cast<unsigned long long>(value)
                                     : static_cast<unsigned long long>(value);
  do {
    *--p = char('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  while (end - p < digits && p > buffer + 1) *--p = '0';
  if (negative) *--p = '-';
  out.append(p, size_t(end - p));
}

String DateText(int year, int month, int day) {
  String text;
  AppendNumber(text, year, 4);
  text += '-';
  AppendNumber(text, month, 2);
  text += '-';
  AppendNumber(text, day, 2);
  return text;
}

String TimeText(int hour, int minute, int second) {
  String text;
  AppendNumber(text, hour, 2);
  text += ':';
  AppendNumber(text, minute, 2);
  text += ':';
  AppendNumber(text, second, 2);
  return text;
}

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

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
  if (DateFieldError(year, month, day)) return false;
  static const int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  long long dayOfYear = kDaysBefore[month - 1] + day + (month > 2 && IsLeapYear(year) ? 1 : 0);
  long long previous = year - 1;
  long long days = previous * 365 + previous / 4 - previous / 100 + previous / 400 + dayOfYear;
  result = double(days - 693594);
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

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  long long dayNumber, ms;
  if (!SplitDateTime(value, dayNumber, ms) || dayNumber < kFirstDay || dayNumber > kLastDay) {
    year = month = day = 0;
    return;
  }
  CivilFromDay(dayNumber, year, month, day);
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& ms) {
  long long dayNumber, total;
  if (!SplitDateTime(value, dayNumber, total)) {
    hour = minute = second = ms = 0;
    return;
  }
  ms = int(total % 1000);
  total /= 1000;
  second = int(total % 60);
  total /= 60;
  minute = int(total % 60);
  hour = int(total / 60);
}

TDateTime Now() {
  platform::CalendarTime now = platform::LocalNow();
  TDateTime date, time;
  if (!TryEncodeDate(now.year, now.month, now.day, date)) return 0;
  if (!TryEncodeTime(now.hour, now.minute, now.second, now.milliseconds, time)) time = 0;
  return ComposeDateTime(date, time);
}

TDateTime FileDateToDateTime(int32_t packed) {
  uint32_t bits = static_cast<uint32_t>(packed);
  int year = 1980 + int(bits >> 25);
  int month = int((bits >> 21) & 0x0F);
  int day = int((bits >> 16) & 0x1F);
  int hour = int((bits >> 11) & 0x1F);
  int minute = int((bits >> 5) & 0x3F);
  int second = 2 * int(bits & 0x1F);
  const char* error = DateFieldError(year, month, day);
  if (!error) error = TimeFieldError(hour, minute, second, 0);
  if (error)
    throw EConvertError("Invalid file date " + DateText(year, month, day) + " " +
                        TimeText(hour, minute, second) + ": " + error);
  return ComposeDateTime(EncodeDate(year, month, day), EncodeTime(hour, minute, second, 0));
}

void AppendDateTimeTextWith(String& out, TDateTime value, const platform::DateTimeFormat& format) {
  long long dayNumber = 0, total = 0;
  int year = 0, month = 0, day = 0;
  if (SplitDateTime(value, dayNumber, total) && dayNumber >= kFirstDay && dayNumber <= kLastDay)
    CivilFromDay(dayNumber, year, month, day);
  else
    total = 0;
  int second = int(total / 1000 % 60);
  int minute = int(total / 60000 % 60);
  int hour = int(total / 3600000);

  auto render = [&](const std::vector<platform::DateTimeToken>& tokens) {
    for (const platform::DateTimeToken& token : tokens) {
      switch (token.kind) {
        case platform::DateTimeToken::kLiteral: out += token.text; break;
        case platform::DateTimeToken::kYear:
          if (token.digits <= 2)
            AppendNumber(out, year % 100, 2);
          else
            AppendNumber(out, year, token.digits);
          break;
        case platform::DateTimeToken::kMonth: AppendNumber(out, month, token.digits); break;
        case platform::DateTimeToken::kDay: AppendNumber(out, day, token.digits); break;
        case platform::DateTimeToken::kHour24: AppendNumber(out, hour, token.digits); break;
        case platform::DateTimeToken::kHour12:
          AppendNumber(out, hour % 12 == 0 ? 12 : hour % 12, token.digits);
          break;
        case platform::DateTimeToken::kMinute: AppendNumber(out, minute, 2); break;
        case platform::DateTimeToken::kSecond: AppendNumber(out, second, 2); break;
        case platform::DateTimeToken::kAmPm: out += hour < 12 ? format.amText : format.pmText; break;
      }
    }
  };
  render(format.date);
  if (hour != 0 || minute != 0 || second != 0) {
    out += ' ';
    render(format.time);
  }
}

String DateTimeToStrWith(TDateTime value, const platform::DateTimeFormat& format) {
  String out;
  AppendDateTimeTextWith(out, value, format);
  return out;
}

namespace {
const platform::DateTimeFormat& UserDateTimeFormat() {
  static const platform::DateTimeFormat format = platform::LocaleDateTimeFormat();
  return format;
}
}  // namespace

String DateTimeToStr(TDateTime value) { return DateTimeToStrWith(value, UserDateTimeFormat()); }

void AppendDateTimeText(String& out, TDateTime value) {
  AppendDateTimeTextWith(out, value, UserDateTimeFormat());
}

namespace {

bool IsPathDelimiter(char c) {
  return c != '\0' && std::strchr(platform::kPathDelimiters, c) != nullptr;
}

}  // namespace

String ExtractFilePath(const String& fileName) {
  const char* s = fileName.data();
  size_t n = fileName.size();
  size_t cut = 0;
  for (size_t i = 0; i < n;) {
    size_t size = platform::CharSize(s + i, n - i);
    if (size == 1 && IsPathDelimiter(s[i])) cut = i + 1;
    i += size;
  }
  return fileName.substr(0, cut);
}

const char* AnsiLastChar(const String& s) {
  if (s.empty()) return nullptr;
  const char* data = s.data();
  size_t n = s.size();
  size_t last = 0;
  for (size_t i = 0; i < n;) {
    last = i;
    i += platform::CharSize(data + i, n - i);
  }
  return data + last;
}
