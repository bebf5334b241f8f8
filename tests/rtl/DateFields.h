// Date-time fields for the tests of the date units: a packed MS-DOS date
// made field by field, the decoded fields of a value, and the library's
// date conversions put together as a program that needs them would.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "platform/Time.h"
#include "rtl/Dates.h"
#include "rtl/SysUtils.h"

// The packed form of the fields, made independently of the library;
// secondField counts two-second steps.
inline int32_t Pack(int year, int month, int day, int hour, int minute, int secondField) {
  return int32_t((uint32_t(year - 1980) << 25) | (uint32_t(month) << 21) | (uint32_t(day) << 16) |
                 (uint32_t(hour) << 11) | (uint32_t(minute) << 5) | uint32_t(secondField));
}

struct Fields {
  int year, month, day, hour, minute, second, ms;
};

// The fields of a value as the library reads them (DateTimeFieldsOf), with
// its milliseconds, which the library's texts do not show; all 0 outside
// the years 1 to 9999.
inline Fields Decode(TDateTime value) {
  const TDateTimeFields d = DateTimeFieldsOf(value);
  Fields f{d.Year, d.Month, d.Day, d.Hour, d.Minute, d.Second, 0};
  if (d.Year != 0) f.ms = int(std::llround(std::fabs(value - std::trunc(value)) * 86400000.0) % 1000);
  return f;
}

inline ::testing::AssertionResult FieldsAre(TDateTime value, const Fields& expected) {
  Fields f = Decode(value);
  if (f.year == expected.year && f.month == expected.month && f.day == expected.day &&
      f.hour == expected.hour && f.minute == expected.minute && f.second == expected.second &&
      f.ms == expected.ms)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "decoded " << f.year << "-" << f.month << "-" << f.day << " " << f.hour << ":"
         << f.minute << ":" << f.second << "." << f.ms;
}

// The packed local time of a UTC file time; 0 when it has none.
inline int32_t PackedLocalTime(const platform::FileTime& utc) {
  platform::CalendarTime c;
  return platform::FileTimeToLocalCalendar(utc, c) ? PackLocalCalendar(c) : 0;
}

// A packed date and time as a TDateTime, its fields checked by the library's
// rule: EConvertError naming the field that is out of range.
inline TDateTime FileDateToDateTime(int32_t packed) {
  const uint32_t bits = uint32_t(packed);
  const TDateTimeFields f{1980 + int(bits >> 25),       int((bits >> 21) & 0x0F), int((bits >> 16) & 0x1F),
                          int((bits >> 11) & 0x1F),     int((bits >> 5) & 0x3F),  2 * int(bits & 0x1F)};
  if (const char* error = DateTimeFieldsError(f)) throw EConvertError(String("Invalid file date: ") + error);
  return ComposeDateTime(EncodeDate(f.Year, f.Month, f.Day), EncodeTime(f.Hour, f.Minute, f.Second, 0));
}

// The default date-time text of a value.
inline String DateTimeToStr(TDateTime value) {
  String out;
  AppendDateTimeText(out, value);
  return out;
}
