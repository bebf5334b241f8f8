// The zone fields of a local time with glibc, whose strftime shows %z and
// %Z from the offset and name that struct tm holds.
#include <time.h>

#include "platform/detail/ZoneFields.h"

namespace platform::detail {

void TakeZone(struct tm& to, const struct tm& from) {
  to.tm_isdst = from.tm_isdst;
  to.tm_gmtoff = from.tm_gmtoff;
  to.tm_zone = from.tm_zone;
}

}  // namespace platform::detail
