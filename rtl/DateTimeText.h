// The default date-time text rendered with given settings instead of the
// user's; DateTimeToStr(value) is DateTimeToStrWith(value, <the user's>).
#pragma once

#include "Platform.h"
#include "SysUtils.h"

String DateTimeToStrWith(TDateTime value, const platform::DateTimeFormat& format);
void AppendDateTimeTextWith(String& out, TDateTime value, const platform::DateTimeFormat& format);
void AppendDateTimeTextWith(String& out, const TDateTimeFields& fields,
                            const platform::DateTimeFormat& format);
