// The zone fields of a local time on any POSIX system, whose struct tm
// holds no more than whether daylight saving time is in force.
#include <time.h>

#include "platform/detail/ZoneFields.h"

namespace platform::detail {

void TakeZone(struct tm& to, const struct tm& from) { to.tm_isdst = from.tm_isdst; }

}  // namespace platform::detail
