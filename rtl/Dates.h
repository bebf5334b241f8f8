// What the date units of the class library share beyond SysUtils.h: the
// check of calendar fields, and the fields of a value
// (internal to rtl/).
#pragma once

#include "rtl/SysUtils.h"

// Why date-time fields name no date of the years 1 to 9999 or no time of
// day ("month out of range", ...); nullptr when they name one.
const char* DateTimeFieldsError(const TDateTimeFields& f);

// The calendar fields of a value, its milliseconds dropped (a fraction that
// rounds up to a whole day carries into the next day); all 0 for a value
// outside 0001-01-01..9999-12-31.
TDateTimeFields DateTimeFieldsOf(TDateTime value);
