/*
 * Checks how file times and packed MS-DOS dates become local calendar fields, and which values are
 * refused. Expected packed values come from Pack and expected file times from TokyoFileTime, so
 * neither relies on the conversion under test. Tests that convert a file time first call
 * UseTimeZone, because the result depends on the zone then in force; those on packed dates alone
 * need no zone. The round trip goes from a local time through a file time to the packed form and
 * back to fields.
 */
#include <gtest/gtest.h>

#include "tests/rtl/DateFields.h"
#include "platform/Time.h"
#include "rtl/SysUtils.h"
#include "tests/support/TestTree.h"

namespace {

// The Windows test run is started in this zone (no daylight-saving time).
const char* const kZone = "Asia/Tokyo";

// The UTC file time of a local time of kZone (UTC+9).
platform::FileTime TokyoFileTime(const Fields& local) {
  // File times count from 1601-01-01, so the day number of that date is taken off.
  const long long days = platform::DaysSinceYearOne(local.year, local.month, local.day) -
                         platform::DaysSinceYearOne(1601, 1, 1);
  // Signed arithmetic lets the nine hours be taken off before the cast below. The result must not
  // be negative, so the earliest local time this can take is 1601-01-01 09:00. Ticks are 100 ns:
  // 10000000 to a second, 10000 to a millisecond. For example, 1970-01-01 09:00 gives
  // 116444736000000000.
  const long long seconds = days * 86400 + local.hour * 3600 + local.minute * 60 + local.second - 9 * 3600;
  return platform::FileTimeOfTicks(uint64_t(seconds) * 10000000 + uint64_t(local.ms) * 10000);
}

TEST(FileTimeToLocalFields, OnlyTimesOfTheYears1601To9999HaveFields) {
  ASSERT_TRUE(testtree::UseTimeZone(kZone)) << "run with TZ=" << kZone;
  struct Case {
    const char* what;
    uint64_t ticks;
    bool held;
    TDateTimeFields fields;
  };
  // The limit at the upper end is on local time: the last accepted second is 14:59:59 UTC on
  // 9999-12-31, and one second more is already the year 10000 in Tokyo. The 31 s case has an odd
  // second, which the packed form's two-second steps could not hold.
  const Case cases[] = {
      {"zero: no time", 0, false, {}},
      // The zone's local mean time of 1601 differs between systems: -1 is not looked at.
      {"the first tick of 1601", 1, true, {1601, 1, 1, 9, -1, -1}},
      {"full precision: the Unix epoch and 31 s", 116444736000000000ULL + 31 * 10000000ULL, true, {1970, 1, 1, 9, 0, 31}},
      {"the last second of 9999, local", 2650467419990000000ULL, true, {9999, 12, 31, 23, 59, 59}},
      {"the year 10000, local", 2650467420000000000ULL, false, {}},
      {"2^63 ticks", 1ULL << 63, false, {}},
      {"the last tick", ~0ULL, false, {}},
  };
  for (const Case& c : cases) {
    // No valid field is -1, so a field the call failed to fill shows up in the comparisons.
    TDateTimeFields f{-1, -1, -1, -1, -1, -1};
    ASSERT_EQ(FileTimeToLocalFields(platform::FileTimeOfTicks(c.ticks), f), c.held) << c.what;
    if (!c.held) continue;
    EXPECT_EQ(f.Year, c.fields.Year) << c.what;
    EXPECT_EQ(f.Month, c.fields.Month) << c.what;
    EXPECT_EQ(f.Day, c.fields.Day) << c.what;
    EXPECT_EQ(f.Hour, c.fields.Hour) << c.what;
    // A minute of -1 in the table means that only the date and the hour are compared.
    if (c.fields.Minute < 0) continue;
    EXPECT_EQ(f.Minute, c.fields.Minute) << c.what;
    EXPECT_EQ(f.Second, c.fields.Second) << c.what;
  }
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
  // Compared as plain numbers as well, since a midnight must have no fraction at all.
  EXPECT_EQ(FileDateToDateTime(Pack(1980, 1, 1, 0, 0, 0)), 29221.0);
  EXPECT_EQ(FileDateToDateTime(Pack(2107, 12, 31, 0, 0, 0)), 75971.0);
}

// The last field of Pack counts two-second steps, so 30 stands for second 60 and is refused here.
// A packed 0 has both month 0 and day 0, and the month is the one that must be named.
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

// Unlike FileDateToDateTime, this conversion accepts step 30 and gives second 59 for it; step 31,
// which would be second 62, is refused.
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

// The packed local time of a file time, unpacked again: the same local time
// in two-second steps, or no packed form outside 1980..2107.
TEST(PackedLocalTime, RoundTripsThroughTheUnpackedFields) {
  // Has to precede the conversions, which would otherwise use whatever zone the process has. The
  // range 1980 to 2107 applies to the local year: the first case is 15:00 UTC on 1979-12-31 and
  // still has a packed form.
  ASSERT_TRUE(testtree::UseTimeZone(kZone)) << "run with TZ=" << kZone;
  struct Case {
    const char* what;
    Fields local;
    bool packed;
  } cases[] = {
      {"the first packed second (1979 in UTC)", {1980, 1, 1, 0, 0, 0, 0}, true},
      {"the last second before 1980", {1979, 12, 31, 23, 59, 59, 999}, false},
      {"the last packed second, an odd one", {2107, 12, 31, 23, 59, 59, 999}, true},
      {"the first second after 2107", {2108, 1, 1, 0, 0, 0, 0}, false},
      {"a leap day", {2000, 2, 29, 12, 34, 57, 0}, true},
      {"the widest month, day, hour and minute", {2024, 12, 31, 23, 59, 30, 500}, true},
      {"an even second, milliseconds dropped", {2024, 3, 5, 7, 8, 8, 999}, true},
  };
  for (const Case& c : cases) {
    const Fields& l = c.local;
    const int32_t packed = PackedLocalTime(TokyoFileTime(l));
    if (!c.packed) {
      EXPECT_EQ(packed, 0) << c.what;
      continue;
    }
    // Packing rounds down to the even second: 57 is stored as step 28 and comes back as 56, and
    // 59.999 comes back as 58.
    const int evenSecond = l.second - l.second % 2;
    EXPECT_EQ(packed, Pack(l.year, l.month, l.day, l.hour, l.minute, l.second / 2)) << c.what;
    TDateTimeFields f{};
    ASSERT_TRUE(TryFileDateToFields(packed, f)) << c.what;
    EXPECT_TRUE(f.Year == l.year && f.Month == l.month && f.Day == l.day && f.Hour == l.hour &&
                f.Minute == l.minute && f.Second == evenSecond)
        << c.what << ": " << f.Year << "-" << f.Month << "-" << f.Day << " " << f.Hour << ":"
        << f.Minute << ":" << f.Second;
    EXPECT_TRUE(FieldsAre(FileDateToDateTime(packed), {l.year, l.month, l.day, l.hour, l.minute, evenSecond, 0}))
        << c.what;
  }
}

TEST(PackedLocalTime, ALeapSecondIsPackedAsSecond60AndUnpackedAs59) {
  // Zones that count leap seconds exist on POSIX only.
  if (!testtree::UseTimeZone("right/UTC")) GTEST_SKIP() << "the zone is fixed at start-up";
  // The time_t 1483228826 is 2016-12-31 23:59:60 in right/UTC.
  const platform::FileTime leap = platform::FileTimeOfTicks(131277024260000000ULL);
  platform::CalendarTime c;
  const bool converted = platform::FileTimeToLocalCalendar(leap, c);
  // Must be computed while right/UTC is still in force, as it converts the file time again.
  const int32_t packed = PackedLocalTime(leap);
  // The zone is put back before the first check that can leave the test, so a failure or a skip
  // does not pass right/UTC on to later tests.
  testtree::UseTimeZone(kZone);
  ASSERT_TRUE(converted);
  // A zone that does not count leap seconds reads this time as 2017-01-01 00:00:26, which says
  // nothing about second 60.
  if (c.second != 60) GTEST_SKIP() << "no leap second data for right/UTC";
  EXPECT_EQ(packed, Pack(2016, 12, 31, 23, 59, 30));
  TDateTimeFields f{};
  ASSERT_TRUE(TryFileDateToFields(packed, f));
  EXPECT_EQ(f.Minute, 59);
  EXPECT_EQ(f.Second, 59);
}

}  // namespace
