// Time on this system: file times, local calendar time and a clock for
// measuring intervals. The calendar arithmetic is portable (Calendar.cpp);
// the rest has one implementation over POSIX (TimePosix.cpp) and one over
// Win32 (TimeWin32.cpp).
#pragma once

#include <cstdint>

namespace platform {

// 100-ns ticks since 1601-01-01 00:00 UTC, split in two 32-bit halves.
struct FileTime {
  uint32_t dwLowDateTime = 0;
  uint32_t dwHighDateTime = 0;
};

inline uint64_t TicksOf(const FileTime& t) {
  return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}
inline FileTime FileTimeOfTicks(uint64_t ticks) {
  return FileTime{uint32_t(ticks), uint32_t(ticks >> 32)};
}

// second is 60 only within a leap second, which the POSIX zones that count
// them ("right/...") show.
struct CalendarTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0, milliseconds = 0;
};

// UTC file time to local calendar fields, by the time zone's rules in force
// at that time (its daylight saving time, not today's offset). False when the
// time cannot be turned into calendar fields.
bool FileTimeToLocalCalendar(const FileTime& utc, CalendarTime& local);

// The current local date and time, with milliseconds.
CalendarTime LocalNow();

// Milliseconds from an arbitrary start, never going back; cheap.
uint64_t MonotonicMilliseconds();

// Whether the year has a 29 February, in the Gregorian calendar carried back
// to year 1. Portable (Calendar.cpp).
bool IsLeapYear(int year);
// Days from 0001-01-01 to the date, in the Gregorian calendar carried back
// to year 1; month 1 to 12. Portable (Calendar.cpp).
long long DaysSinceYearOne(int year, int month, int day);
// The day of the week of the date, 0 being Sunday (0001-01-01 was a Monday).
inline int WeekDay(int year, int month, int day) { return int((DaysSinceYearOne(year, month, day) + 1) % 7); }

}  // namespace platform
