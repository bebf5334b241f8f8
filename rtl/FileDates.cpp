// The times of files: a UTC file time in local calendar fields, and the
// MS-DOS packed form of a local time, packed and unpacked here together.
#include <cstdint>

#include "rtl/Dates.h"
#include "platform/Time.h"

namespace {

// A leap second is shown, and compared, as the second before it.
void HoldLeapSecond(int& second) {
  if (second == 60) second = 59;
}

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

int32_t PackLocalCalendar(const platform::CalendarTime& c) {
  if (c.year < 1980 || c.year > 2107) return 0;
  const uint32_t packed = uint32_t(c.year - 1980) << 25 | uint32_t(c.month) << 21 |
                          uint32_t(c.day) << 16 | uint32_t(c.hour) << 11 |
                          uint32_t(c.minute) << 5 | uint32_t(c.second / 2);
  return int32_t(packed);
}

bool TryFileDateToFields(int32_t packed, TDateTimeFields& fields) {
  TDateTimeFields f = UnpackFileDate(packed);
  HoldLeapSecond(f.Second);
  if (DateTimeFieldsError(f)) return false;
  fields = f;
  return true;
}

bool TryFileTimeToLocal(const platform::FileTime& utc, TDateTimeFields& fields, TDateTime& value) {
  platform::CalendarTime c;
  if (!platform::FileTimeToLocalCalendar(utc, c)) return false;
  HoldLeapSecond(c.second);
  TDateTime date, time;
  if (!TryEncodeDate(c.year, c.month, c.day, date) ||
      !TryEncodeTime(c.hour, c.minute, c.second, c.milliseconds, time))
    return false;
  fields = TDateTimeFields{c.year, c.month, c.day, c.hour, c.minute, c.second};
  value = ComposeDateTime(date, time);
  return true;
}

bool FileTimeToLocalFields(const platform::FileTime& Time, TDateTimeFields& Fields) {
  if (Time.dwLowDateTime == 0 && Time.dwHighDateTime == 0) return false;  // no time recorded
  TDateTimeFields fields;
  TDateTime value;
  if (!TryFileTimeToLocal(Time, fields, value) || fields.Year < 1601) return false;
  Fields = fields;
  return true;
}
