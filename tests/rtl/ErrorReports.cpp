#include "tests/rtl/ErrorReports.h"

#include <utility>

#include "platform/Desktop.h"
#include "rtl/ErrorReport.h"

namespace {
testreport::Capture& CurrentCapture() {
  static testreport::Capture capture;
  return capture;
}
}  // namespace

void testreport::CaptureErrorReports(Capture capture) { CurrentCapture() = std::move(capture); }

// Takes the place of the library's own (rtl/ErrorReport.cpp) in this program.
void ReportApplicationError(const String& caption, const String& text) {
  if (CurrentCapture())
    CurrentCapture()(caption, text);
  else
    platform::ShowErrorReport(caption, text);
}
