// Date and time settings over Win32: the short date pattern and the time
// settings of the thread's locale, and GetDateFormatA's and GetTimeFormatA's
// rendering.
#include "platform/DateFormat.h"

#include <windows.h>

#include "platform/Text.h"
#include "platform/detail/DateFormatTokens.h"

namespace platform {

using detail::AddField;
using detail::AddLiteral;

namespace {

std::string LocaleText(LCID lcid, LCTYPE type) {
  char buf[128];
  const int n = GetLocaleInfoA(lcid, type, buf, sizeof buf);
  return n > 0 ? std::string(buf) : std::string();
}

// The short date pattern: runs of d, M, y and g are fields, text in single
// quotes ('' being a quote) and every other character is literal. A pattern
// with names of days or months (ddd, MMM and longer) or an era (g) is handed
// to the system whole.
std::vector<DateTimeToken> ParseShortDate(const std::string& pattern) {
  using K = DateTimeToken;
  std::vector<DateTimeToken> tokens;
  const char* p = pattern.c_str();
  const char* end = p + pattern.size();
  while (p < end) {
    const char c = *p;
    if (c == '\'') {
      std::string text;
      ++p;
      while (p < end) {
        if (*p == '\'') {
          if (p + 1 < end && p[1] == '\'') {
            text += '\'';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        const size_t size = CharSize(p, size_t(end - p));
        text.append(p, size);
        p += size;
      }
      AddLiteral(tokens, text);
      continue;
    }
    if (c == 'd' || c == 'M' || c == 'y' || c == 'g') {
      size_t run = 0;
      while (p < end && *p == c) ++run, ++p;
      if (c == 'g' || (c != 'y' && run > 2)) {
        DateTimeToken system;
        system.kind = K::kSystemDate;
        system.text = pattern;
        return {system};
      }
      switch (c) {
        case 'd': AddField(tokens, K::kDay, int(run)); break;
        case 'M': AddField(tokens, K::kMonth, int(run)); break;
        default: AddField(tokens, K::kYear, run <= 2 ? 2 : 4); break;
      }
      continue;
    }
    const size_t size = CharSize(p, size_t(end - p));
    AddLiteral(tokens, std::string(p, size));
    p += size;
  }
  return tokens;
}

}  // namespace

DateTimeFormat LocaleDateTimeFormat() {
  using K = DateTimeToken;
  const LCID lcid = GetThreadLocale();
  DateTimeFormat f;
  f.date = ParseShortDate(LocaleText(lcid, LOCALE_SSHORTDATE));

  const bool clock24 = LocaleText(lcid, LOCALE_ITIME) != "0";
  const int hourDigits = LocaleText(lcid, LOCALE_ITLZERO) == "1" ? 2 : 1;
  const std::string separator = LocaleText(lcid, LOCALE_STIME);
  f.amText = LocaleText(lcid, LOCALE_S1159);
  f.pmText = LocaleText(lcid, LOCALE_S2359);
  const bool marker = !clock24 && !(f.amText.empty() && f.pmText.empty());
  const bool markerFirst = LocaleText(lcid, LOCALE_ITIMEMARKPOSN) == "1";

  if (marker && markerFirst) {
    AddField(f.time, K::kAmPm, 0);
    AddLiteral(f.time, " ");
  }
  AddField(f.time, clock24 ? K::kHour24 : K::kHour12, hourDigits);
  AddLiteral(f.time, separator);
  AddField(f.time, K::kMinute, 2);
  AddLiteral(f.time, separator);
  AddField(f.time, K::kSecond, 2);
  if (marker && !markerFirst) {
    AddLiteral(f.time, " ");
    AddField(f.time, K::kAmPm, 0);
  }
  return f;
}

namespace {
SYSTEMTIME SystemTimeOf(const CalendarTime& c) {
  SYSTEMTIME st = {};
  st.wYear = WORD(c.year);
  st.wMonth = WORD(c.month);
  st.wDay = WORD(c.day);
  st.wHour = WORD(c.hour);
  st.wMinute = WORD(c.minute);
  st.wSecond = WORD(c.second);
  // The day of the week the names need, from the date itself.
  if (c.month >= 1 && c.month <= 12) st.wDayOfWeek = WORD(WeekDay(c.year, c.month, c.day));
  return st;
}
}  // namespace

namespace {
// The text that `format` (GetDateFormatA or GetTimeFormatA) makes of `c` by
// `pattern` in the thread's locale.
std::string FormattedText(decltype(&GetDateFormatA) format, const std::string& pattern, const CalendarTime& c) {
  const SYSTEMTIME st = SystemTimeOf(c);
  char buf[256];
  const int n = format(GetThreadLocale(), 0, &st, pattern.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, size_t(n - 1)) : std::string();
}
}  // namespace

std::string SystemDateText(const std::string& pattern, const CalendarTime& c) {
  return FormattedText(GetDateFormatA, pattern, c);
}

std::string SystemTimeText(const std::string& pattern, const CalendarTime& c) {
  return FormattedText(GetTimeFormatA, pattern, c);
}

}  // namespace platform
