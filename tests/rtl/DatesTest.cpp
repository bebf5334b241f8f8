/*
 * Exercises the conversion between calendar fields and TDateTime in both directions, against day
 * numbers written out as literals, so an error shared by encoding and decoding cannot cancel
 * itself out. Dates and times are encoded separately, joined by ComposeDateTime and read back
 * through Decode or FieldsAre, which add the milliseconds. Refused fields must make the Try forms
 * return false and the throwing forms raise an EConvertError. The tests share no state and may run
 * in any order.
 */
#include <gtest/gtest.h>

#include "tests/rtl/DateFields.h"
#include "rtl/SysUtils.h"

namespace {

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
    // Whole day numbers are exact in a double, so equality needs no tolerance. The value 61 for
    // 1900-03-01 depends on 1900 having no 29 February: 1900-02-28 is day 60.
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.day);
    const Fields f = Decode(c.day);
    EXPECT_EQ(f.year, c.y);
    EXPECT_EQ(f.month, c.m);
    EXPECT_EQ(f.day, c.d);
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
  // 2000 is divisible by 400 and so a leap year, unlike 1900 in the list above; a rule that
  // stopped at the division by 100 would refuse it.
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
  // Half and a quarter of a day are exact binary fractions, so these may be compared with ==.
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
    // One millisecond is about 1.2e-8 of a day, while doubles near day 2958465 lie about 4.7e-10
    // apart, so rounding to milliseconds still recovers the fields at the far end of the range.
    TDateTime value = ComposeDateTime(EncodeDate(c.year, c.month, c.day),
                                      EncodeTime(c.hour, c.minute, c.second, c.ms));
    EXPECT_TRUE(FieldsAre(value, c)) << "expected " << c.year << "-" << c.month << "-" << c.day
                                     << " " << c.hour << ":" << c.minute << ":" << c.second
                                     << "." << c.ms;
  }
}

// The fraction counts forward from midnight whatever the sign of the value. Plain addition would
// turn day -1 and 0.25 into -0.75, which reads as 18:00 on day 0.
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
  // Below zero the carry goes to the next whole number away from zero: the value rounds to -2,
  // which is 1899-12-28.
  EXPECT_TRUE(FieldsAre(before, {1899, 12, 28, 0, 0, 0, 0}));
}

// The widths in the message are minimums: -5 becomes -0005 and 12345 keeps its five digits.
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

TEST(Now, LiesInThePresentEra) {
  TDateTime now = Now();
  EXPECT_GT(now, EncodeDate(2020, 1, 1));
  EXPECT_LT(now, EncodeDate(2200, 1, 1));
}

}  // namespace
