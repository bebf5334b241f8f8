// The default date-time text rendered with given settings instead of the
// user's: AppendDateTimeText is this with the user's.
#pragma once

#include "platform/DateFormat.h"
#include "rtl/SysUtils.h"

void AppendDateTimeTextWith(String& out, TDateTime value, const platform::DateTimeFormat& format);
void AppendDateTimeTextWith(String& out, const TDateTimeFields& fields,
                            const platform::DateTimeFormat& format);
