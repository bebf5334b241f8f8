#include "TimeFilter.h"

#include <limits>

// ---------------------------------------------------------------------------
// Time

namespace {
// A leap second is shown, and compared, as the second before it.
void HoldLeapSecond(platform::CalendarTime& c) {
  if (c.second == 60) c.second = 59;
}
}  // namespace

TDateTime FileTimeToLocalDateTime(const platform::FileTime& Time) {
  if (Time.dwLowDateTime == 0 && Time.dwHighDateTime == 0) return 0;
  platform::CalendarTime c;
  TDateTime date, time;
  if (!platform::FileTimeToLocalCalendar(Time, c)) return std::numeric_limits<TDateTime>::quiet_NaN();
  HoldLeapSecond(c);
  if (!TryEncodeDate(c.year, c.month, c.day, date) ||
      !TryEncodeTime(c.hour, c.minute, c.second, c.milliseconds, time))
    return std::numeric_limits<TDateTime>::quiet_NaN();
  return ComposeDateTime(date, time);
}

bool FileTimeToLocalFields(const platform::FileTime& Time, TDateTimeFields& Fields) {
  if (Time.dwLowDateTime == 0 && Time.dwHighDateTime == 0) return false;
  platform::CalendarTime c;
  if (!platform::FileTimeToLocalCalendar(Time, c)) return false;
  HoldLeapSecond(c);
  TDateTime date, time;
  if (c.year < 1601 || !TryEncodeDate(c.year, c.month, c.day, date) ||
      !TryEncodeTime(c.hour, c.minute, c.second, 0, time))
    return false;
  Fields = TDateTimeFields{c.year, c.month, c.day, c.hour, c.minute, c.second};
  return true;
}


bool PassesTimeFilter(const TFindData& Data, TTimeFunc Is, TTimeKind Kind, TDateTime Reference) {
  const platform::FileTime& chosen = Kind == tmCreate      ? Data.ftCreationTime
                                     : Kind == tmLastWrite ? Data.ftLastWriteTime
                                                           : Data.ftLastAccessTime;
  const TDateTime t = FileTimeToLocalDateTime(chosen);
  return Is == tmOlder ? t < Reference : t > Reference;
}

int32_t PackedLocalTime(const platform::FileTime& utc) {
  platform::CalendarTime c;
  if (!platform::FileTimeToLocalCalendar(utc, c) || c.year < 1980 || c.year > 2107) return 0;
  const uint32_t packed = uint32_t(c.year - 1980) << 25 | uint32_t(c.month) << 21 |
                          uint32_t(c.day) << 16 | uint32_t(c.hour) << 11 |
                          uint32_t(c.minute) << 5 | uint32_t(c.second / 2);
  return int32_t(packed);
}
