#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

#include "DateTimeText.h"
#include "Platform.h"
#include "SysUtils.h"

namespace {

int32_t Pack(int year, int month, int day, int hour, int minute, int secondField) {
  return int32_t((uint32_t(year - 1980) << 25) | (uint32_t(month) << 21) | (uint32_t(day) << 16) |
                 (uint32_t(hour) << 11) | (uint32_t(minute) << 5) | uint32_t(secondField));
}

struct Fields {
  int year, month, day, hour, minute, second, ms;
};

Fields Decode(TDateTime value) {
  Fields f{};
  DecodeDate(value, f.year, f.month, f.day);
  DecodeTime(value, f.hour, f.minute, f.second, f.ms);
  return f;
}

::testing::AssertionResult FieldsAre(TDateTime value, const Fields& expected) {
  Fields f = Decode(value);
  if (f.year == expected.year && f.month == expected.month && f.day == expected.day &&
      f.hour == expected.hour && f.minute == expected.minute && f.second == expected.second &&
      f.ms == expected.ms)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "decoded " << f.year << "-" << f.month << "-" << f.day << " " << f.hour << ":"
         << f.minute << ":" << f.second << "." << f.ms;
}

// Day numbers computed independently (days since 1899-12-30).
TEST(EncodeDate, DayNumbersOfKnownDates) {
  struct Case { int y, m, d; double day; } cases[] = {
      {1899, 12, 30, 0},     {1899, 12, 29, -1},    {1900, 3, 1, 61},
      {1980, 1, 1, 29221},   {2000, 2, 29, 36585},  {2024, 3, 5, 45356},
      {2100, 2, 28, 73109},  {2107, 12, 31, 75971}, {1850, 6, 15, -18095},
      {1, 1, 1, -693593},    {9999, 12, 31, 2958465},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.day);
    int y, m, d;
    DecodeDate(c.day, y, m, d);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(d, c.d);
  }
}

TEST(EncodeDate, InvalidFieldsRaiseConvertErrorNamingTheField) {
  struct Case { int y, m, d; const char* reason; } cases[] = {
      {2023, 0, 1, "month"},  {2023, 13, 1, "month"}, {2023, 1, 0, "day"},
      {2023, 4, 31, "day"},   {2023, 2, 29, "day"},   {1900, 2, 29, "day"},
      {0, 1, 1, "year"},      {10000, 1, 1, "year"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
    TDateTime unused;
    EXPECT_FALSE(TryEncodeDate(c.y, c.m, c.d, unused));
    try {
      EncodeDate(c.y, c.m, c.d);
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      EXPECT_NE(String(e.what()).find(c.reason), String::npos) << e.what();
    }
  }
  TDateTime leap;
  EXPECT_TRUE(TryEncodeDate(2000, 2, 29, leap));
  EXPECT_TRUE(TryEncodeDate(2024, 2, 29, leap));
}

TEST(EncodeTime, InvalidFieldsRaiseConvertError) {
  struct Case { int h, m, s, ms; } cases[] = {
      {24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}, {-1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    TDateTime unused;
    EXPECT_FALSE(TryEncodeTime(c.h, c.m, c.s, c.ms, unused));
    EXPECT_THROW(EncodeTime(c.h, c.m, c.s, c.ms), EConvertError);
  }
  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  EXPECT_EQ(EncodeTime(6, 0, 0, 0), 0.25);
}

TEST(DateTime, EncodeDecodeRoundTrips) {
  const Fields cases[] = {
      {1899, 12, 30, 0, 0, 0, 0},       {1899, 12, 30, 23, 59, 59, 999},
      {1899, 12, 29, 6, 0, 0, 0},       {1850, 6, 15, 18, 30, 15, 250},
      {1, 1, 1, 0, 0, 0, 1},            {1, 1, 1, 23, 59, 59, 999},
      {1980, 1, 1, 0, 0, 0, 0},         {2024, 2, 29, 12, 0, 0, 0},
      {2107, 12, 31, 23, 59, 58, 0},    {9999, 12, 31, 23, 59, 59, 999},
      {2024, 3, 5, 0, 0, 0, 1},         {1600, 2, 29, 13, 14, 15, 16},
  };
  for (const Fields& c : cases) {
    TDateTime value = ComposeDateTime(EncodeDate(c.year, c.month, c.day),
                                      EncodeTime(c.hour, c.minute, c.second, c.ms));
    EXPECT_TRUE(FieldsAre(value, c)) << "expected " << c.year << "-" << c.month << "-" << c.day
                                     << " " << c.hour << ":" << c.minute << ":" << c.second
                                     << "." << c.ms;
  }
}

TEST(ComposeDateTime, SubtractsTheTimeFromNegativeDays) {
  EXPECT_EQ(ComposeDateTime(-1, 0.25), -1.25);
  EXPECT_EQ(ComposeDateTime(-18095, 0.5), -18095.5);
  EXPECT_EQ(ComposeDateTime(2, 0.25), 2.25);
  EXPECT_EQ(ComposeDateTime(0, 0.75), 0.75);
  // -1.25 is 1899-12-29 06:00, not 1899-12-28 18:00.
  EXPECT_TRUE(FieldsAre(-1.25, {1899, 12, 29, 6, 0, 0, 0}));
}

TEST(DecodeTime, AFractionJustBelowTheNextDayCarriesIntoIt) {
  // Less than half a millisecond before midnight: the next day at 00:00.
  TDateTime value = 45356.0 + (86400000.0 - 0.2) / 86400000.0;
  EXPECT_TRUE(FieldsAre(value, {2024, 3, 6, 0, 0, 0, 0}));
  TDateTime before = -1.0 - (86400000.0 - 0.2) / 86400000.0;
  EXPECT_TRUE(FieldsAre(before, {1899, 12, 28, 0, 0, 0, 0}));
}

TEST(FileDateToDateTime, DecodesValidPackedTimes) {
  struct Case { int32_t packed; Fields expected; } cases[] = {
      {Pack(1980, 1, 1, 0, 0, 0), {1980, 1, 1, 0, 0, 0, 0}},
      {Pack(2107, 12, 31, 23, 59, 29), {2107, 12, 31, 23, 59, 58, 0}},
      {Pack(2000, 2, 29, 12, 34, 28), {2000, 2, 29, 12, 34, 56, 0}},
      {Pack(2024, 3, 5, 7, 8, 4), {2024, 3, 5, 7, 8, 8, 0}},
  };
  for (const Case& c : cases) {
    TDateTime value = FileDateToDateTime(c.packed);
    EXPECT_TRUE(FieldsAre(value, c.expected)) << std::hex << c.packed;
  }
  EXPECT_EQ(FileDateToDateTime(Pack(1980, 1, 1, 0, 0, 0)), 29221.0);
  EXPECT_EQ(FileDateToDateTime(Pack(2107, 12, 31, 0, 0, 0)), 75971.0);
}

TEST(FileDateToDateTime, RejectsFieldsThatNameNoDateOrTime) {
  struct Case { int32_t packed; const char* reason; } cases[] = {
      {Pack(2020, 0, 1, 0, 0, 0), "month"},    {Pack(2020, 13, 1, 0, 0, 0), "month"},
      {Pack(2020, 1, 0, 0, 0, 0), "day"},      {Pack(2021, 2, 29, 0, 0, 0), "day"},
      {Pack(2020, 4, 31, 0, 0, 0), "day"},     {Pack(2020, 1, 1, 24, 0, 0), "hour"},
      {Pack(2020, 1, 1, 0, 60, 0), "minute"},  {Pack(2020, 1, 1, 0, 0, 30), "second"},
      {0, "month"},
  };
  for (const Case& c : cases) {
    try {
      FileDateToDateTime(c.packed);
      ADD_FAILURE() << "no error for " << std::hex << c.packed;
    } catch (const EConvertError& e) {
      EXPECT_NE(String(e.what()).find(c.reason), String::npos) << e.what();
    }
  }
}

TEST(TryFileDateToFields, HoldsALeapSecondAndRefusesFieldsThatNameNoDate) {
  struct Case { int32_t packed; bool held; int second; } cases[] = {
      {Pack(2016, 12, 31, 23, 59, 30), true, 59},   // 23:59:60, a leap second
      {Pack(2024, 3, 5, 7, 8, 4), true, 8},
      {Pack(2021, 2, 29, 0, 0, 0), false, 0},
      {Pack(2020, 1, 1, 24, 0, 0), false, 0},
      {Pack(2020, 1, 1, 0, 0, 31), false, 0},
      {0, false, 0},
  };
  for (const Case& c : cases) {
    TDateTimeFields f{};
    ASSERT_EQ(TryFileDateToFields(c.packed, f), c.held) << std::hex << c.packed;
    if (c.held) {
      EXPECT_EQ(f.Second, c.second) << std::hex << c.packed;
    }
  }
  TDateTimeFields f{};
  ASSERT_TRUE(TryFileDateToFields(Pack(2016, 12, 31, 23, 59, 30), f));
  EXPECT_EQ(f.Year, 2016);
  EXPECT_EQ(f.Month, 12);
  EXPECT_EQ(f.Day, 31);
  EXPECT_EQ(f.Hour, 23);
  EXPECT_EQ(f.Minute, 59);
}

TEST(Now, LiesInThePresentEra) {
  TDateTime now = Now();
  EXPECT_GT(now, EncodeDate(2020, 1, 1));
  EXPECT_LT(now, EncodeDate(2200, 1, 1));
}

platform::DateTimeToken Field(platform::DateTimeToken::Kind kind, int digits) {
  platform::DateTimeToken token;
  token.kind = kind;
  token.digits = digits;
  return token;
}

platform::DateTimeToken Literal(const char* text) {
  platform::DateTimeToken token;
  token.text = text;
  return token;
}

using K = platform::DateTimeToken;

TEST(DateTimeToStrWith, RendersEveryTokenKind) {
  platform::DateTimeFormat f;
  f.date = {Field(K::kDay, 1), Literal("."), Field(K::kMonth, 1), Literal("."),
            Field(K::kYear, 2)};
  f.time = {Field(K::kHour12, 1), Literal(":"), Field(K::kMinute, 2), Literal(":"),
            Field(K::kSecond, 2), Literal(" "), Field(K::kAmPm, 0)};
  f.amText = "AM";
  f.pmText = "PM";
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
    EXPECT_EQ(DateTimeToStrWith(value, f), c.text);
  }

  platform::DateTimeFormat iso;
  iso.date = {Field(K::kYear, 4), Literal("-"), Field(K::kMonth, 2), Literal("-"),
              Field(K::kDay, 2)};
  iso.time = {Field(K::kHour24, 2), Literal(":"), Field(K::kMinute, 2), Literal(":"),
              Field(K::kSecond, 2)};
  EXPECT_EQ(DateTimeToStrWith(ComposeDateTime(EncodeDate(987, 1, 2), EncodeTime(3, 4, 5, 0)), iso),
            "0987-01-02 03:04:05");
  EXPECT_EQ(DateTimeToStrWith(ComposeDateTime(EncodeDate(1899, 12, 29), EncodeTime(18, 0, 0, 0)), iso),
            "1899-12-29 18:00:00");
}

TEST(DateTimeToStrWith, SystemDatesFollowTheirPatternAndTheMidnightRule) {
  // Patterns of each system's own kind, with the names of the C locale
  // natively and of the Japanese locale under Wine (code page 932).
#ifdef _WIN32
  const char* patterns[2] = {"yyyy/MM/dd ddd", "d MMMM yyyy"};
  const char* texts[2][2] = {{"2024/01/05 \x8B\xE0", "2024/02/05 \x8C\x8E"},  // 金, 月
                             {"5 1\x8C\x8E 2024", "5 2\x8C\x8E 2024"}};       // 1月, 2月
#else
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  const char* patterns[2] = {"%Y/%m/%d %a", "%e %B %Y"};
  const char* texts[2][2] = {{"2024/01/05 Fri", "2024/02/05 Mon"},
                             {" 5 January 2024", " 5 February 2024"}};
#endif
  platform::DateTimeFormat f;
  f.time = {Field(K::kHour24, 2), Literal(":"), Field(K::kMinute, 2), Literal(":"),
            Field(K::kSecond, 2)};
  const TDateTime days[2] = {EncodeDate(2024, 1, 5), EncodeDate(2024, 2, 5)};
  // Each pattern and date more than once: texts kept for a date must not
  // leak into another date or pattern.
  for (int round = 0; round < 2; ++round)
    for (int p = 0; p < 2; ++p) {
      platform::DateTimeToken system;
      system.kind = K::kSystemDate;
      system.text = patterns[p];
      f.date = {system};
      for (int d = 0; d < 2; ++d) {
        EXPECT_EQ(DateTimeToStrWith(days[d], f), texts[p][d]) << patterns[p];
        EXPECT_EQ(DateTimeToStrWith(days[d] + EncodeTime(13, 4, 5, 0), f),
                  String(texts[p][d]) + " 13:04:05") << patterns[p];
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
  EXPECT_EQ(DateTimeToStr(FileDateToDateTime(Pack(2107, 12, 31, 23, 59, 29))), lastSecond);
}

TEST(ExtractFilePath, CutsAfterTheLastDelimiter) {
  struct Case { const char* path; const char* folder; } cases[] = {
#ifdef _WIN32
      {"C:\\Tools\\Fennory.exe", "C:\\Tools\\"},
      {"C:Fennory.exe", "C:"},
      {"\\\\server\\share\\a.txt", "\\\\server\\share\\"},
      // 0x95 0x5C is one double-byte character, not a backslash.
      {"C:\\\x95\x5C\\a.exe", "C:\\\x95\x5C\\"},
      {"C:\\\x95\x5C", "C:\\"},
#else
      {"/usr/local/bin/fennory", "/usr/local/bin/"},
      {"/fennory", "/"},
      {"dir/sub/", "dir/sub/"},
#endif
      {"Fennory.exe", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ExtractFilePath(c.path), c.folder) << c.path;
}

TEST(ExpandFileName, TakesARelativeNameFromTheCurrentDirectory) {
  const String here = ExpandFileName("FileList.csv");
  const String folder = ExtractFilePath(here);
  ASSERT_FALSE(folder.empty()) << here;
  EXPECT_EQ(here.substr(folder.size()), "FileList.csv");
#ifdef _WIN32
  EXPECT_EQ(folder.substr(1, 2), ":\\") << here;
  EXPECT_EQ(ExpandFileName("C:\\Tools\\a.csv"), "C:\\Tools\\a.csv");
#else
  EXPECT_EQ(folder[0], '/') << here;
  EXPECT_EQ(ExpandFileName("/tmp/a.csv"), "/tmp/a.csv");
#endif
  EXPECT_EQ(ExpandFileName(folder + "x.csv"), folder + "x.csv");
}

TEST(AnsiLastChar, FindsTheFirstByteOfTheLastCharacter) {
  EXPECT_EQ(AnsiLastChar(String()), nullptr);
  String ascii = "abc";
  EXPECT_EQ(AnsiLastChar(ascii), ascii.data() + 2);
#ifdef _WIN32
  String kanji = "a\x95\x5C";  // a double-byte character whose trail byte is 0x5C
#else
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  String kanji = "a\xE8\xA1\xA8";  // U+8868 in UTF-8
#endif
  EXPECT_EQ(AnsiLastChar(kanji), kanji.data() + 1);
}

TEST(SameTextAscii, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(SameTextAscii("True", "TRUE"));
  EXPECT_TRUE(SameTextAscii("", ""));
  EXPECT_FALSE(SameTextAscii("True", "Tru"));
  EXPECT_FALSE(SameTextAscii("Tru", "True"));
  EXPECT_FALSE(SameTextAscii("[", "{"));  // '[' is 'Z' + 1, not a letter
  EXPECT_FALSE(SameTextAscii("\xC4", "\xE4"));
}


TEST(EncodeDate, ErrorNamesTheFieldsInDecimal) {
  struct Case {
    int y, m, d;
    const char* message;
  } cases[] = {
      {-5, 1, 1, "Invalid date -0005-01-01: year out of range"},
      {12345, 1, 1, "Invalid date 12345-01-01: year out of range"},
      {2024, 0, 7, "Invalid date 2024-00-07: month out of range"},
      {99, 2, 30, "Invalid date 0099-02-30: day out of range"},
  };
  for (const Case& c : cases) {
    try {
      EncodeDate(c.y, c.m, c.d);
      ADD_FAILURE() << c.message;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST(EncodeTime, ErrorNamesTheFieldsInDecimal) {
  struct Case {
    int h, m, s, ms;
    const char* message;
  } cases[] = {
      {24, 0, 0, 5, "Invalid time 24:00:00.005: hour out of range"},
      {1, 2, 3, 1000, "Invalid time 01:02:03.1000: millisecond out of range"},
      {-1, 0, 0, 0, "Invalid time -01:00:00.000: hour out of range"},
  };
  for (const Case& c : cases) {
    try {
      EncodeTime(c.h, c.m, c.s, c.ms);
      ADD_FAILURE() << c.message;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}


TEST(ExcludeTrailingPathDelimiter, RemovesOneFinalSeparatorCharacter) {
  const String s(1, platform::kPathSeparator);
  EXPECT_EQ(ExcludeTrailingPathDelimiter("a" + s), "a");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("a" + s + s), "a" + s);
  EXPECT_EQ(ExcludeTrailingPathDelimiter("a"), "a");
  EXPECT_EQ(ExcludeTrailingPathDelimiter(""), "");
  EXPECT_EQ(ExcludeTrailingPathDelimiter(s), "");
#ifdef _WIN32
  // The trail byte 0x5C of a double-byte character is no separator.
  EXPECT_EQ(ExcludeTrailingPathDelimiter("C:\\\x95\x5C"), "C:\\\x95\x5C");
#endif
}

}  // namespace
