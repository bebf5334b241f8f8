// The application's error reports in the test program of rtl/, which links
// its own ReportApplicationError: while a capture is set the reports go to
// it, otherwise to the system's report, as in the program.
#pragma once

#include <functional>

#include "rtl/SysUtils.h"

namespace testreport {

using Capture = std::function<void(const String& caption, const String& text)>;

// Sends the reports to `capture`; an empty function gives them back to the
// system's report.
void CaptureErrorReports(Capture capture);

}  // namespace testreport
