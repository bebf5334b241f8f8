#include "SysUtils.h"

#include <cmath>
#include <unordered_map>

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

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes `value` in decimal at p, zero-padded to at least `digits` digits but
// no more than `maxDigits` (at most 20), two digits at a time; returns the end.
char* PutDecimalDigits(char* p, unsigned long long value, int digits, int maxDigits) {
  int length = 1;
  for (unsigned long long rest = value / 10; rest != 0; rest /= 10) ++length;
  if (length < digits) length = digits > maxDigits ? maxDigits : digits;
  char* const end = p + length;
  char* q = end;
  while (value >= 100) {
    const unsigned pair = unsigned(value % 100);
    value /= 100;
    q -= 2;
    q[0] = kDigitPairs[2 * pair];
    q[1] = kDigitPairs[2 * pair + 1];
  }
  if (value >= 10) {
    q -= 2;
    q[0] = kDigitPairs[2 * value];
    q[1] = kDigitPairs[2 * value + 1];
  } else {
    *--q = char('0' + value);
  }
  while (q > p) *--q = '0';
  return end;
}

// PutDecimalDigits with short inline paths for the fields of a date, whose
// text is made once per file.
inline char* PutDecimal(char* p, unsigned long long value, int digits, int maxDigits) {
  if (value < 100 && digits <= 2) {  // months, days, hours, minutes, seconds
    if (value < 10 && digits < 2) {
      *p = char('0' + value);
      return p + 1;
    }
    p[0] = kDigitPairs[2 * value];
    p[1] = kDigitPairs[2 * value + 1];
    return p + 2;
  }
  if (value >= 1000 && value < 10000 && digits <= 4) {  // years
    const unsigned v = unsigned(value);
    p[0] = kDigitPairs[2 * (v / 100)];
    p[1] = kDigitPairs[2 * (v / 100) + 1];
    p[2] = kDigitPairs[2 * (v % 100)];
    p[3] = kDigitPairs[2 * (v % 100) + 1];
    return p + 4;
  }
  return PutDecimalDigits(p, value, digits, maxDigits);
}

// Appends `value` in decimal, a '-' before it when negative, the digits
// zero-padded to at least `digits` (at most 20).
void AppendNumber(String& out, long long value, int digits) {
  char buffer[24];
  char* p = buffer;
  if (value < 0) *p++ = '-';
  const unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                                 : static_cast<unsigned long long>(value);
  p = PutDecimal(p, magnitude, digits, 20);
  out.append(buffer, size_t(p - buffer));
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

namespace {
// The fields of a packed date and time as they stand, checked by nobody.
TDateTimeFields UnpackFileDate(int32_t packed) {
  const uint32_t bits = static_cast<uint32_t>(packed);
  TDateTimeFields f;
  f.Year = 1980 + int(bits >> 25);
  f.Month = int((bits >> 21) & 0x0F);
  f.Day = int((bits >> 16) & 0x1F);
  f.Hour = int((bits >> 11) & 0x1F);
  f.Minute = int((bits >> 5) & 0x3F);
  f.Second = 2 * int(bits & 0x1F);
  return f;
}
}  // namespace

TDateTimeFields FileDateToFields(int32_t packed) {
  const TDateTimeFields f = UnpackFileDate(packed);
  const char* error = DateFieldError(f.Year, f.Month, f.Day);
  if (!error) error = TimeFieldError(f.Hour, f.Minute, f.Second, 0);
  if (error)
    throw EConvertError("Invalid file date " + DateText(f.Year, f.Month, f.Day) + " " +
                        TimeText(f.Hour, f.Minute, f.Second) + ": " + error);
  return f;
}

bool TryFileDateToFields(int32_t packed, TDateTimeFields& fields) {
  TDateTimeFields f = UnpackFileDate(packed);
  if (f.Second == 60) f.Second = 59;
  if (DateFieldError(f.Year, f.Month, f.Day) || TimeFieldError(f.Hour, f.Minute, f.Second, 0))
    return false;
  fields = f;
  return true;
}

TDateTime FileDateToDateTime(int32_t packed) {
  const TDateTimeFields f = FileDateToFields(packed);
  return ComposeDateTime(EncodeDate(f.Year, f.Month, f.Day), EncodeTime(f.Hour, f.Minute, f.Second, 0));
}

namespace {

// Collects a short text on the stack and hands it to a String in one append.
// Field texts are a few bytes each: they are copied byte by byte rather than
// through a library call.
class ShortText {
 public:
  void Put(const char* s, size_t n) {
    if (n > sizeof buffer_ - used_) {
      spill_.append(buffer_, used_);
      used_ = 0;
      if (n > sizeof buffer_) {
        spill_.append(s, n);
        return;
      }
    }
    char* p = buffer_ + used_;
    for (size_t i = 0; i < n; ++i) p[i] = s[i];
    used_ += n;
  }
  void Put(const String& s) { Put(s.data(), s.size()); }
  void Put(char c) { Put(&c, 1); }
  // `value` (0 or more; a negative one counts as 0) in decimal, zero-padded
  // to at least `digits` digits (at most 10).
  void Number(int value, int digits) {
    if (sizeof buffer_ - used_ < 10) {
      spill_.append(buffer_, used_);
      used_ = 0;
    }
    char* p = buffer_ + used_;
    char* end = PutDecimal(p, value < 0 ? 0u : unsigned(value), digits, 10);
    used_ += size_t(end - p);
  }
  void AppendTo(String& out) {
    if (!spill_.empty()) out += spill_;
    out.append(buffer_, used_);
  }

 private:
  char buffer_[96];
  size_t used_ = 0;
  String spill_;  // only for locales with very long texts
};

platform::CalendarTime CalendarOf(const TDateTimeFields& f) {
  platform::CalendarTime c;
  c.year = f.Year;
  c.month = f.Month;
  c.day = f.Day;
  c.hour = f.Hour;
  c.minute = f.Minute;
  c.second = f.Second;
  return c;
}

// The system's date texts, kept per pattern and date: a tree's files share
// few dates, and the system's call costs far more than a look-up. The locale
// whose names they hold is taken as fixed while the program runs.
class SystemDateTexts {
 public:
  const String& Get(const String& pattern, const TDateTimeFields& f) {
    if (pattern != pattern_) {
      pattern_ = pattern;
      texts_.clear();
    }
    const uint32_t key = uint32_t(f.Year) << 9 | uint32_t(f.Month & 15) << 5 | uint32_t(f.Day & 31);
    auto it = texts_.find(key);
    if (it == texts_.end()) {
      if (texts_.size() >= kMaxTexts) texts_.clear();
      it = texts_.emplace(key, platform::SystemDateText(pattern, CalendarOf(f))).first;
    }
    return it->second;
  }

 private:
  static constexpr size_t kMaxTexts = 1 << 16;
  String pattern_;
  std::unordered_map<uint32_t, String> texts_;
};

SystemDateTexts& TheSystemDateTexts() {
  static SystemDateTexts texts;
  return texts;
}

}  // namespace

void AppendDateTimeTextWith(String& out, const TDateTimeFields& f, const platform::DateTimeFormat& format) {
  ShortText text;
  auto render = [&](const std::vector<platform::DateTimeToken>& tokens) {
    for (const platform::DateTimeToken& token : tokens) {
      switch (token.kind) {
        case platform::DateTimeToken::kLiteral: text.Put(token.text); break;
        case platform::DateTimeToken::kYear:
          if (token.digits <= 2)
            text.Number(f.Year % 100, 2);
          else
            text.Number(f.Year, token.digits);
          break;
        case platform::DateTimeToken::kMonth: text.Number(f.Month, token.digits); break;
        case platform::DateTimeToken::kDay: text.Number(f.Day, token.digits); break;
        case platform::DateTimeToken::kHour24: text.Number(f.Hour, token.digits); break;
        case platform::DateTimeToken::kHour12:
          text.Number(f.Hour % 12 == 0 ? 12 : f.Hour % 12, token.digits);
          break;
        case platform::DateTimeToken::kMinute: text.Number(f.Minute, 2); break;
        case platform::DateTimeToken::kSecond: text.Number(f.Second, 2); break;
        case platform::DateTimeToken::kAmPm: text.Put(f.Hour < 12 ? format.amText : format.pmText); break;
        case platform::DateTimeToken::kSystemDate: text.Put(TheSystemDateTexts().Get(token.text, f)); break;
        case platform::DateTimeToken::kSystemTime:
          text.Put(platform::SystemTimeText(token.text, CalendarOf(f)));
          break;
      }
    }
  };
  render(format.date);
  if (f.Hour != 0 || f.Minute != 0 || f.Second != 0) {
    text.Put(' ');
    render(format.time);
  }
  text.AppendTo(out);
}

void AppendDateTimeTextWith(String& out, TDateTime value, const platform::DateTimeFormat& format) {
  long long dayNumber = 0, total = 0;
  TDateTimeFields f{};
  if (SplitDateTime(value, dayNumber, total) && dayNumber >= kFirstDay && dayNumber <= kLastDay)
    CivilFromDay(dayNumber, f.Year, f.Month, f.Day);
  else
    total = 0;
  f.Second = int(total / 1000 % 60);
  f.Minute = int(total / 60000 % 60);
  f.Hour = int(total / 3600000);
  AppendDateTimeTextWith(out, f, format);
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

void AppendDateTimeText(String& out, const TDateTimeFields& fields) {
  AppendDateTimeTextWith(out, fields, UserDateTimeFormat());
}

String ExtractFilePath(const String& fileName) { return fileName.substr(0, platform::NameStart(fileName)); }

String ExpandFileName(const String& fileName) { return platform::FullPathName(fileName); }

const char* AnsiLastChar(const String& s) {
  const size_t last = platform::LastCharStart(s);
  return last == String::npos ? nullptr : s.data() + last;
}

String ExcludeTrailingPathDelimiter(const String& s) {
  const char* last = AnsiLastChar(s);
  if (last && *last == platform::kPathSeparator && last + 1 == s.data() + s.size())
    return s.substr(0, s.size() - 1);
  return s;
}
