// Where the application's error report goes (internal to rtl/).
#pragma once

#include "rtl/SysUtils.h"

// Shows the report of an error that reached the application: the system's
// standard report (platform::ShowErrorReport). Defined alone in
// ErrorReport.cpp, so that a test program may link its own in its place.
void ReportApplicationError(const String& caption, const String& text);
