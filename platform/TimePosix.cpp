// Time over POSIX: local time by the zone's rules (localtime_r). The
// monotonic clock is the system's own (TimeLinux.cpp, TimeGenericPosix.cpp).
#include "platform/Time.h"

#include <time.h>

#include "platform/detail/UnixTime.h"

namespace platform {

using detail::kEpochDelta;
using detail::kTicksPerSecond;

namespace {
CalendarTime CalendarOf(const struct tm& tm, int milliseconds) {
  CalendarTime c;
  c.year = tm.tm_year + 1900;
  c.month = tm.tm_mon + 1;
  c.day = tm.tm_mday;
  c.hour = tm.tm_hour;
  c.minute = tm.tm_min;
  c.second = tm.tm_sec;
  c.milliseconds = milliseconds;
  return c;
}
}  // namespace

bool FileTimeToLocalCalendar(const FileTime& utc, CalendarTime& local) {
  const uint64_t ticks = TicksOf(utc);
  const time_t sec = time_t(int64_t(ticks / kTicksPerSecond) - kEpochDelta);
  const int ms = int(ticks % kTicksPerSecond / 10000);
  struct tm tm;
  if (!localtime_r(&sec, &tm)) return false;
  local = CalendarOf(tm, ms);
  return true;
}

CalendarTime LocalNow() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  if (!localtime_r(&ts.tv_sec, &tm)) return CalendarTime{};
  return CalendarOf(tm, int(ts.tv_nsec / 1000000));
}

}  // namespace platform
