/*
 * Checks the texts of date-time values against formats built by hand from tokens, against system
 * date patterns and against the user's settings. Most cases hand their format to
 * AppendDateTimeTextWith; TDateTimeLayout is then compared with that same renderer, which serves
 * as its reference. The last test names no format and goes through DateTimeToStr. Where names or
 * settings matter, the native build first sets the locale, which holds for the whole process and
 * so for later tests too.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "tests/rtl/DateFields.h"
#include "rtl/DateTimeText.h"
#include "platform/DateFormat.h"
#include "rtl/SysUtils.h"

namespace {

platform::DateTimeToken Field(platform::DateTimeToken::Kind kind, int digits) {
  platform::DateTimeToken token;
  token.kind = kind;
  token.digits = digits;
  return token;
}

// The kind stays at the token's default, which has to be the one that renders `text` as it stands.
platform::DateTimeToken Literal(const char* text) {
  platform::DateTimeToken token;
  token.text = text;
  return token;
}

using K = platform::DateTimeToken;

// The default date-time text of a value with the settings `f`.
String TextWith(TDateTime value, const platform::DateTimeFormat& f) {
  String text;
  AppendDateTimeTextWith(text, value, f);
  return text;
}

TEST(AppendDateTimeTextWith, RendersEveryTokenKind) {
  platform::DateTimeFormat f;
  // The digit count sets the width: the year 2005 with 2 digits gives "05", while the day 4 with 1
  // digit stays "4".
  f.date = {Field(K::kDay, 1), Literal("."), Field(K::kMonth, 1), Literal("."),
            Field(K::kYear, 2)};
  f.time = {Field(K::kHour12, 1), Literal(":"), Field(K::kMinute, 2), Literal(":"),
            Field(K::kSecond, 2), Literal(" "), Field(K::kAmPm, 0)};
  f.amText = "AM";
  f.pmText = "PM";
  // A time of 0:00:00 leaves out the whole time part, in the first case and also in the last,
  // whose 500 ms do not count. One second later the time is back, with hour 0 shown as 12 AM. The
  // 999 ms after 23:59:59 must not round up into the next day.
  struct Case { Fields at; const char* text; } cases[] = {
      {{2005, 3, 4, 0, 0, 0, 0}, "4.3.05"},
      {{2005, 3, 4, 0, 0, 1, 0}, "4.3.05 12:00:01 AM"},
      {{2005, 3, 4, 11, 59, 59, 0}, "4.3.05 11:59:59 AM"},
      {{2005, 3, 4, 12, 0, 0, 0}, "4.3.05 12:00:00 PM"},
      {{2005, 3, 4, 13, 5, 9, 0}, "4.3.05 1:05:09 PM"},
      {{2005, 3, 4, 23, 59, 59, 999}, "4.3.05 11:59:59 PM"},
      {{2012, 11, 30, 0, 0, 0, 500}, "30.11.12"},
  };
  for (const Case& c : cases) {
    TDateTime value = ComposeDateTime(EncodeDate(c.at.year, c.at.month, c.at.day),
                                      EncodeTime(c.at.hour, c.at.minute, c.at.second, c.at.ms));
    EXPECT_EQ(TextWith(value, f), c.text);
  }

  platform::DateTimeFormat iso;
  iso.date = {Field(K::kYear, 4), Literal("-"), Field(K::kMonth, 2), Literal("-"),
              Field(K::kDay, 2)};
  iso.time = {Field(K::kHour24, 2), Literal(":"), Field(K::kMinute, 2), Literal(":"),
              Field(K::kSecond, 2)};
  EXPECT_EQ(TextWith(ComposeDateTime(EncodeDate(987, 1, 2), EncodeTime(3, 4, 5, 0)), iso),
            "0987-01-02 03:04:05");
  // A value before day 0 (1899-12-30) keeps its time as a fraction without sign: 18:00 on the 29th
  // is -1.75. Adding 0.75 to -1 would give -0.25, which reads as 06:00 on the 30th.
  EXPECT_EQ(TextWith(ComposeDateTime(EncodeDate(1899, 12, 29), EncodeTime(18, 0, 0, 0)), iso),
            "1899-12-29 18:00:00");
}

TEST(AppendDateTimeTextWith, SystemDatesFollowTheirPatternAndTheMidnightRule) {
  // Patterns of each system's own kind, with the names of the C locale
  // natively and of the Japanese locale under Wine (code page 932).
#ifdef _WIN32
  const char* patterns[2] = {"yyyy/MM/dd ddd", "d MMMM yyyy"};
  const char* texts[2][2] = {{"2024/01/05 \x8B\xE0", "2024/02/05 \x8C\x8E"},  // 金, 月
                             {"5 1\x8C\x8E 2024", "5 2\x8C\x8E 2024"}};       // 1月, 2月
#else
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  // %e fills a day of one digit with a space, hence the leading space in " 5 January 2024".
  const char* patterns[2] = {"%Y/%m/%d %a", "%e %B %Y"};
  const char* texts[2][2] = {{"2024/01/05 Fri", "2024/02/05 Mon"},
                             {" 5 January 2024", " 5 February 2024"}};
#endif
  platform::DateTimeFormat f;
  f.time = {Field(K::kHour24, 2), Literal(":"), Field(K::kMinute, 2), Literal(":"),
            Field(K::kSecond, 2)};
  // Both days are the 5th of 2024, so a text kept for the wrong one shows in its month and
  // weekday.
  const TDateTime days[2] = {EncodeDate(2024, 1, 5), EncodeDate(2024, 2, 5)};
  // Each pattern and date more than once: texts kept for a date must not
  // leak into another date or pattern.
  for (int round = 0; round < 2; ++round)
    for (int p = 0; p < 2; ++p) {
      // The date part is one token that holds the whole pattern, not a token for each field.
      platform::DateTimeToken system;
      system.kind = K::kSystemDate;
      system.text = patterns[p];
      f.date = {system};
      for (int d = 0; d < 2; ++d) {
        EXPECT_EQ(TextWith(days[d], f), texts[p][d]) << patterns[p];
        // The same date with a time must give the same date text, now followed by a space and the
        // time. Plain addition is enough here, as these dates lie after day 0.
        EXPECT_EQ(TextWith(days[d] + EncodeTime(13, 4, 5, 0), f),
                  String(texts[p][d]) + " 13:04:05") << patterns[p];
      }
    }
}

TEST(TDateTimeLayout, WritesTheTextsOfTheFormatByteForByte) {
  // Fixed-width formats, and formats the layout hands to the renderer.
  platform::DateTimeFormat formats[6];
  formats[0].date = {Field(K::kMonth, 2), Literal("/"), Field(K::kDay, 2), Literal("/"), Field(K::kYear, 4)};
  formats[0].time = {Field(K::kHour24, 2), Literal(":"), Field(K::kMinute, 2), Literal(":"), Field(K::kSecond, 2)};
  formats[1].date = {Literal("<"), Field(K::kYear, 2), Literal("."), Field(K::kDay, 2), Literal(">")};
  formats[1].time = {Field(K::kHour12, 2), Field(K::kMinute, 1), Field(K::kSecond, 2), Literal("h")};
  formats[2].date = {Field(K::kYear, 3), Literal("-"), Field(K::kMonth, 2)};  // 3 digits: as wide as the year
  formats[2].time = {Field(K::kHour24, 2)};
  formats[3].date = {Field(K::kYear, 4), Literal("/"), Field(K::kMonth, 1), Literal("/"), Field(K::kDay, 1)};
  formats[3].time = {Field(K::kHour24, 1), Literal(":"), Field(K::kMinute, 2), Literal(":"), Field(K::kSecond, 2)};
  formats[4].date = formats[0].date;
  formats[4].time = {Field(K::kHour12, 2), Literal(" "), Field(K::kAmPm, 0)};
  formats[4].amText = "AM";
  formats[4].pmText = "PM";
  formats[5].date = {Literal(String(200, 'x').c_str()), Field(K::kDay, 2)};  // longer than a layout holds
  formats[5].time = formats[0].time;
  // These include midnight, where the time part is left out; 0:01:00, with hour and second 0 but
  // not midnight; the years 987 and 1, which need padding; and hours 0, 12 and 13 for the 12-hour
  // clock.
  const TDateTimeFields dates[] = {
      {2024, 3, 5, 0, 0, 0},    {2024, 3, 5, 7, 8, 9},   {987, 1, 2, 0, 0, 1},   {1, 12, 31, 12, 0, 0},
      {9999, 12, 31, 23, 59, 59}, {2107, 1, 1, 0, 1, 0}, {1980, 10, 10, 13, 0, 0},
  };
  for (size_t i = 0; i < sizeof formats / sizeof formats[0]; ++i) {
    // One layout writes all the dates of its format, so anything left over from one date would
    // show in the next.
    const TDateTimeLayout layout(formats[i]);
    for (const TDateTimeFields& d : dates) {
      // Both texts start filled, so a layout that overwrites instead of appending fails.
      String expected = "line ", text = "line ";
      AppendDateTimeTextWith(expected, d, formats[i]);
      layout.Append(text, d);
      EXPECT_EQ(text, expected) << "format " << i << ", year " << d.Year << ", hour " << d.Hour;
    }
  }
}

// The user's settings: natively the C.UTF-8 locale, under Wine the Japanese
// locale the Windows build runs in.

TEST(DateTimeToStr, UsesTheLocaleSettings) {
#ifndef _WIN32
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  const char* midnight = "03/05/2024";
  const char* withTime = "03/05/2024 07:08:09";
  const char* lastSecond = "12/31/2107 23:59:58";
#else
  // Wine's Japanese locale: short date "yyyy/M/d", long time "H:mm:ss".
  const char* midnight = "2024/3/5";
  const char* withTime = "2024/3/5 7:08:09";
  const char* lastSecond = "2107/12/31 23:59:58";
#endif
  EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 3, 5)), midnight);
  EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 3, 5) + EncodeTime(7, 8, 9, 0)), withTime);
  // The packed form counts two-second steps, so 29 stands for second 58. 2107 is 1980 + 127, the
  // last year its seven bits can hold.
  EXPECT_EQ(DateTimeToStr(FileDateToDateTime(Pack(2107, 12, 31, 23, 59, 29))), lastSecond);
}

}  // namespace
