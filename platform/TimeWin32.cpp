// Time over Win32: local time by the zone's rules at each date, and the
// tick count.
#include "platform/Time.h"

#include <windows.h>

namespace platform {

namespace {

FILETIME ToFILETIME(const FileTime& ft) {
  FILETIME r;
  r.dwLowDateTime = ft.dwLowDateTime;
  r.dwHighDateTime = ft.dwHighDateTime;
  return r;
}

}  // namespace

bool FileTimeToLocalCalendar(const FileTime& utc, CalendarTime& local) {
  // From 2^63 ticks on there is no calendar date; the local conversion would
  // wrap such a time around to 1601 instead of failing.
  if (utc.dwHighDateTime & 0x80000000u) return false;
  const FILETIME ft = ToFILETIME(utc);
  SYSTEMTIME universal, st;
  if (!FileTimeToSystemTime(&ft, &universal)) return false;
  // The zone's rules applied at the file's own date (daylight saving time or
  // not), not the offset in force today as FileTimeToLocalFileTime would. The
  // rules are read once: the zone of a process is fixed when it starts, and
  // reading them for every file would cost more than the conversion.
  static const struct Zone {
    TIME_ZONE_INFORMATION info{};
    bool known = GetTimeZoneInformation(&info) != TIME_ZONE_ID_INVALID;
  } zone;
  if (!SystemTimeToTzSpecificLocalTime(zone.known ? &zone.info : nullptr, &universal, &st)) return false;
  local = CalendarTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond,
                       st.wMilliseconds};
  return true;
}

CalendarTime LocalNow() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return CalendarTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond,
                      st.wMilliseconds};
}

uint64_t MonotonicMilliseconds() { return GetTickCount64(); }

}  // namespace platform
