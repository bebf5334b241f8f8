// The zone fields of a struct tm, which differ between POSIX systems:
// DateFormatLinux.cpp (glibc: the offset and the zone's name as well),
// DateFormatGenericPosix.cpp (POSIX: daylight saving time alone).
#pragma once

struct tm;

namespace platform::detail {

// Copies the zone of the local time `from` into `to`: whether daylight
// saving time is in force and, where struct tm holds them, the offset and
// the zone's name that strftime shows for %z and %Z.
void TakeZone(struct tm& to, const struct tm& from);

}  // namespace platform::detail
