// Date and time settings over POSIX: the formats of the current locale
// (nl_langinfo) and strftime's rendering, with the zone of each local time.
#include "platform/DateFormat.h"

#include <langinfo.h>
#include <time.h>

#include <cstring>

#include "platform/detail/DateFormatTokens.h"
#include "platform/detail/ZoneFields.h"

namespace platform {

using detail::AddField;
using detail::AddLiteral;

namespace {

// Turns a strftime-style format into tokens; false when it holds a
// conversion the tokens cannot carry (names of days and months, eras,
// alternative digits, zones...). `depth` bounds the expansion of %r (a
// locale whose 12-hour format names itself).
bool ParseStrftime(const char* fmt, std::vector<DateTimeToken>& tokens, int depth = 0) {
  using K = DateTimeToken;
  if (!fmt) return true;
  const char* p = fmt;
  while (*p) {
    if (*p != '%') {
      const char* start = p;
      while (*p && *p != '%') ++p;
      AddLiteral(tokens, std::string(start, size_t(p - start)));
      continue;
    }
    ++p;
    // Flags and a field width; "-" and "_" ask for no zero padding.
    bool unpadded = false;
    while (*p == '_' || *p == '-' || *p == '0' || *p == '^' || *p == '#') {
      if (*p == '_' || *p == '-') unpadded = true;
      ++p;
    }
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == 'E' || *p == 'O') return false;  // eras, alternative digits
    const int two = unpadded ? 1 : 2;
    const char c = *p;
    if (!c) break;
    ++p;
    switch (c) {
      case 'Y': case 'y': AddField(tokens, K::kYear, 4); break;
      case 'm': AddField(tokens, K::kMonth, two); break;
      case 'd': AddField(tokens, K::kDay, two); break;
      case 'e': AddField(tokens, K::kDay, 1); break;
      case 'H': AddField(tokens, K::kHour24, two); break;
      case 'k': AddField(tokens, K::kHour24, 1); break;
      case 'I': AddField(tokens, K::kHour12, two); break;
      case 'l': AddField(tokens, K::kHour12, 1); break;
      case 'M': AddField(tokens, K::kMinute, 2); break;
      case 'S': AddField(tokens, K::kSecond, 2); break;
      case 'p': case 'P': AddField(tokens, K::kAmPm, 0); break;
      case 'D': ParseStrftime("%m/%d/%Y", tokens, depth); break;
      case 'F': ParseStrftime("%Y-%m-%d", tokens, depth); break;
      case 'T': ParseStrftime("%H:%M:%S", tokens, depth); break;
      case 'R': ParseStrftime("%H:%M", tokens, depth); break;
      case 'r':
        if (depth < 2 && !ParseStrftime(nl_langinfo(T_FMT_AMPM), tokens, depth + 1)) return false;
        break;
      case '%': AddLiteral(tokens, "%"); break;
      case 'n': AddLiteral(tokens, "\n"); break;
      case 't': AddLiteral(tokens, "\t"); break;
      default: return false;  // names of days and months, zones...
    }
  }
  return true;
}

// `fmt` with every plain two-digit year (%y, also inside %D) made a
// four-digit one.
std::string WidenYear(const char* fmt) {
  std::string out;
  for (const char* p = fmt; *p; ++p) {
    if (*p != '%' || !p[1]) {
      out += *p;
      continue;
    }
    if (p[1] == 'y') {
      out += "%Y";
    } else if (p[1] == 'D') {
      out += "%m/%d/%Y";
    } else {
      out += *p;
      out += p[1];
    }
    ++p;
  }
  return out;
}

// The tokens of a locale format: its own tokens when it holds digits and
// literals only, else one token that hands the (widened) format to the system.
std::vector<DateTimeToken> FormatTokens(const char* fmt, DateTimeToken::Kind system) {
  std::vector<DateTimeToken> tokens;
  if (ParseStrftime(fmt, tokens)) return tokens;
  DateTimeToken t;
  t.kind = system;
  t.text = WidenYear(fmt);
  return {t};
}

// Fills the zone fields of the local time `tm` (date, time, days filled in;
// month 1 to 12).
// The offset found last is tried first: one localtime_r that gives back the
// same fields confirms it, which costs far less than mktime.
// The seconds since 1970-01-01 00:00 of the fields of `tm`, read as UTC.
long long SecondsAsUtc(const struct tm& tm) {
  const long long days = DaysSinceYearOne(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) -
                         DaysSinceYearOne(1970, 1, 1);
  return days * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

void ZoneAtLocalTime(struct tm& tm) {
  static long lastOffset = 0;
  const time_t guess = time_t(SecondsAsUtc(tm) - lastOffset);
  struct tm zoned;
  if (localtime_r(&guess, &zoned) && zoned.tm_year == tm.tm_year && zoned.tm_yday == tm.tm_yday &&
      zoned.tm_hour == tm.tm_hour && zoned.tm_min == tm.tm_min) {
    detail::TakeZone(tm, zoned);
    return;
  }
  zoned = tm;
  const time_t at = mktime(&zoned);
  if (at == time_t(-1)) return;
  detail::TakeZone(tm, zoned);
  // The offset of the local time mktime settled on: its fields less the
  // time itself.
  lastOffset = long(SecondsAsUtc(zoned) - (long long)at);
}

std::string StrftimeText(const std::string& pattern, const CalendarTime& c) {
  struct tm tm;
  std::memset(&tm, 0, sizeof tm);
  tm.tm_year = c.year - 1900;
  tm.tm_mon = c.month - 1;
  tm.tm_mday = c.day;
  tm.tm_hour = c.hour;
  tm.tm_min = c.minute;
  tm.tm_sec = c.second;
  tm.tm_isdst = -1;
  if (c.month >= 1 && c.month <= 12) {
    tm.tm_wday = WeekDay(c.year, c.month, c.day);
    tm.tm_yday = int(DaysSinceYearOne(c.year, c.month, c.day) - DaysSinceYearOne(c.year, 1, 1));
    // The zone's offset and name at that local time, for %z and %Z.
    if (pattern.find_first_of("zZ") != std::string::npos) ZoneAtLocalTime(tm);
  }
  char buf[256];
  const size_t n = strftime(buf, sizeof buf, pattern.c_str(), &tm);
  return std::string(buf, n);
}

}  // namespace

DateTimeFormat LocaleDateTimeFormat() {
  DateTimeFormat f;
  f.date = FormatTokens(nl_langinfo(D_FMT), DateTimeToken::kSystemDate);
  f.time = FormatTokens(nl_langinfo(T_FMT), DateTimeToken::kSystemTime);
  f.amText = nl_langinfo(AM_STR);
  f.pmText = nl_langinfo(PM_STR);
  return f;
}

std::string SystemDateText(const std::string& pattern, const CalendarTime& c) { return StrftimeText(pattern, c); }
std::string SystemTimeText(const std::string& pattern, const CalendarTime& c) { return StrftimeText(pattern, c); }

}  // namespace platform
