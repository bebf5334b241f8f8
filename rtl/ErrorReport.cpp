// The application's error report, the system's standard one. Alone in its
// file: a test program that defines ReportApplicationError itself never
// links this one.
#include "rtl/ErrorReport.h"

#include "platform/Desktop.h"

void ReportApplicationError(const String& caption, const String& text) { platform::ShowErrorReport(caption, text); }
