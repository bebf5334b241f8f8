// Date-time fields for the tests of the date units: a packed MS-DOS date
// made field by field, and the decoded fields of a value.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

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

inline Fields Decode(TDateTime value) {
  Fields f{};
  DecodeDate(value, f.year, f.month, f.day);
  DecodeTime(value, f.hour, f.minute, f.second, f.ms);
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
