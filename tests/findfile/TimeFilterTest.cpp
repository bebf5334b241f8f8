/*
 * Checks how file times become local date-times and how a search accepts files by them. The first
 * tests pin the conversion to known values in chosen time zones; the next ones feed
 * PassesTimeFilter with made-up TFindData, and the TimeTree fixture runs whole TFindFile searches
 * over real files. The time zone is state of the whole process, so a test that changes it sets
 * kZone again for those that follow.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "findfile/FindFile.h"
#include "tests/support/TestTree.h"

namespace {

const uint64_t kSecond = 10000000;  // file-time ticks
const uint64_t kDay = 86400 * kSecond;
// Ticks from 1601-01-01 to 1970-01-01: 134774 days of 864000000000 ticks each.
const uint64_t kUnixEpoch = 116444736000000000ULL;

// The Windows test run is started in this zone (no daylight-saving time).
const char* const kZone = "Asia/Tokyo";

// Results are days since 1899-12-30 with the time of day as fraction. Before that day the fraction
// counts away from zero: 14:00 on day -1 is -1 - 14/24, about -1.583, where plain addition would
// give about -0.417.
TEST(FileTimeToLocalDateTime, KnownValues) {
  ASSERT_TRUE(testtree::UseTimeZone(kZone)) << "run with TZ=" << kZone;
  struct Case {
    const char* what;
    uint64_t ticks;
    double expected;
  };
  const Case cases[] = {
      {"zero file time", 0, 0.0},
      {"Unix epoch, 09:00 JST", kUnixEpoch, 25569 + 9.0 / 24},
      {"milliseconds kept", 133498134451230000ULL, 45307 + (2 * 3600 + 30 * 60 + 45.123) / 86400},
      {"1899-12-29 14:00: the time is subtracted from the day", 94352436000000000ULL, -1 - 14.0 / 24},
  };
  // The tolerance of 1e-9 day is about 0.09 ms, tight enough to notice a lost millisecond (about
  // 1.2e-8 day).
  for (const Case& c : cases)
    EXPECT_NEAR(FileTimeToLocalDateTime(platform::FileTimeOfTicks(c.ticks)), c.expected, 1e-9) << c.what;
}

TEST(FileTimeToLocalDateTime, DaylightSavingTimeOfThatDate) {
  // Each time by the offset in force at its own date, whatever the date now.
  // (On Windows the zone is fixed at start-up: a run of its own has TZ set.)
  if (!testtree::UseTimeZone("America/New_York")) GTEST_SKIP() << "the zone is fixed at start-up";
  // 2024-07-01 16:00 UTC is 12:00 EDT; 2024-01-15 17:30:45.123 UTC is 12:30:45.123 EST.
  EXPECT_NEAR(FileTimeToLocalDateTime(platform::FileTimeOfTicks(133643232000000000ULL)), 45474.5, 1e-9);
  // Noon in July is four hours behind UTC and this January time five, so one offset used for both
  // dates would put one of them an hour (about 0.042 day) off.
  EXPECT_NEAR(FileTimeToLocalDateTime(platform::FileTimeOfTicks(133498134451230000ULL)),
              45306 + (12 * 3600 + 30 * 60 + 45.123) / 86400, 1e-9);
  testtree::UseTimeZone(kZone);
}

// A date-time has no room for second 60. Held at 59, the value stays on day 42735 (2016-12-31) and
// does not spill into the next day.
TEST(FileTimeToLocalFields, LeapSecondIsHeldAtSecond59) {
  // Zones that count leap seconds exist on POSIX only.
  if (!testtree::UseTimeZone("right/UTC")) GTEST_SKIP() << "the zone is fixed at start-up";
  // The time_t 1483228826 is 2016-12-31 23:59:60 in right/UTC.
  const platform::FileTime leap = platform::FileTimeOfTicks(131277024260000000ULL);
  platform::CalendarTime c;
  ASSERT_TRUE(platform::FileTimeToLocalCalendar(leap, c));
  // The zone goes back before the check below, because GTEST_SKIP returns from the test at once;
  // the conversions under test then need the leap-second zone again.
  testtree::UseTimeZone(kZone);
  // Without leap-second data the same time_t reads as 00:00:26 on 2017-01-01, so second 60 shows
  // that the zone data is really there.
  if (c.second != 60) GTEST_SKIP() << "no leap second data for right/UTC";
  ASSERT_TRUE(testtree::UseTimeZone("right/UTC"));
  TDateTimeFields f{};
  EXPECT_TRUE(FileTimeToLocalFields(leap, f));
  EXPECT_EQ(f.Second, 59);
  EXPECT_EQ(f.Minute, 59);
  EXPECT_EQ(f.Day, 31);
  const TDateTime t = FileTimeToLocalDateTime(leap);
  testtree::UseTimeZone(kZone);
  ASSERT_FALSE(std::isnan(t));
  EXPECT_NEAR(t, 42735 + 86399.0 / 86400, 1e-9);  // 2016-12-31 23:59:59
}

// Each kind is tried one millisecond to either side of its own time and exactly on it. An equal
// time must fail for both tmOlder and tmNewer.
TEST(TimeFilter, StrictComparisonOfTheChosenTime) {
  // Creation, last-write and last-access times one day apart, so each kind
  // is told apart from the others.
  const uint64_t base = kUnixEpoch + 20000 * kDay;  // 2024-10-04
  TFindData data;
  data.ftCreationTime = platform::FileTimeOfTicks(base);
  data.ftLastWriteTime = platform::FileTimeOfTicks(base + kDay);
  data.ftLastAccessTime = platform::FileTimeOfTicks(base + 2 * kDay);
  const TDateTime c = FileTimeToLocalDateTime(data.ftCreationTime);
  const TDateTime w = FileTimeToLocalDateTime(data.ftLastWriteTime);
  const TDateTime a = FileTimeToLocalDateTime(data.ftLastAccessTime);
  const double ms = 1.0 / 86400000;

  struct Case {
    TTimeFunc func;
    TTimeKind kind;
    TDateTime reference;
    bool accepted;
  };
  const Case cases[] = {
      {tmOlder, tmCreate, c + ms, true},      {tmOlder, tmCreate, c, false},
      {tmNewer, tmCreate, c - ms, true},      {tmNewer, tmCreate, c, false},
      {tmOlder, tmLastWrite, w + ms, true},   {tmOlder, tmLastWrite, w, false},
      {tmNewer, tmLastWrite, w - ms, true},   {tmNewer, tmLastWrite, w, false},
      {tmOlder, tmLastAccess, a + ms, true},  {tmOlder, tmLastAccess, a, false},
      {tmNewer, tmLastAccess, a - ms, true},  {tmNewer, tmLastAccess, a, false},
      // One reference for all kinds: each kind decides by its own time.
      {tmOlder, tmCreate, w, true},           {tmOlder, tmLastWrite, w - 0.5, false},
      {tmNewer, tmLastAccess, w, true},       {tmNewer, tmCreate, w, false},
  };
  // With w as the reference, creation lies a day before it and last access a day after, so a
  // filter that read the wrong field would give the opposite answer in these rows.
  for (const Case& k : cases) {
    EXPECT_EQ(PassesTimeFilter(data, k.func, k.kind, k.reference), k.accepted)
        << "func " << k.func << " kind " << k.kind << " reference " << k.reference;
  }
}

// Zero gets no special treatment in the comparison: it converts to 0.0 and is compared as that
// day. Hence it is not older than 0.0, and it does count as newer than -1.0.
TEST(TimeFilter, ZeroFileTimeIsOlderThanAnyLaterReferenceAndNeverNewer) {
  TFindData data;  // no creation time recorded: all zero
  // A last-write time in 1970 (about day 25569) exposes a filter that looks at the wrong kind: it
  // would not be older than 1.0.
  data.ftLastWriteTime = platform::FileTimeOfTicks(kUnixEpoch);
  struct Case {
    TTimeFunc func;
    TDateTime reference;
    bool accepted;
  };
  const Case cases[] = {
      {tmOlder, 1.0, true}, {tmOlder, 0.0, false}, {tmOlder, -1.0, false},
      {tmNewer, 0.0, false}, {tmNewer, 45000.0, false}, {tmNewer, -1.0, true},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(PassesTimeFilter(data, k.func, tmCreate, k.reference), k.accepted) << k.func << " " << k.reference;
  }
}

// Both directions must refuse, whatever the reference. Computing "newer" as the negation of "older
// or equal" would let such a file through.
TEST(TimeFilter, UnconvertibleTimeIsNeitherOlderNorNewer) {
  TFindData data;
  data.ftLastWriteTime = platform::FileTimeOfTicks(~0ULL);  // far beyond year 9999
  for (TTimeFunc func : {tmOlder, tmNewer})
    for (TDateTime reference : {-1e6, 0.0, 45000.0, 1e7})
      EXPECT_FALSE(PassesTimeFilter(data, func, tmLastWrite, reference)) << func << " " << reference;
}

// Files whose times the test sets: old.txt (2001), mid.txt (2011), new.txt
// (2021), skip.log (2021, fails the mask), and a folder sub/ (2001) holding
// deep.txt (2021).
class TimeTree : public ::testing::Test {
 protected:
  // Years of 365 days drift from the calendar by the leap days, so Year(2011) falls in December
  // 2010. This does no harm while files and references both come from here, and equal years give
  // equal ticks.
  static uint64_t Year(int y) { return kUnixEpoch + uint64_t(y - 1970) * 365 * kDay; }
  void SetUp() override {
    testtree::MakeDir(tmp / "sub");
    const struct {
      const char* name;
      int year;
    } files[] = {{"old.txt", 2001}, {"mid.txt", 2011}, {"new.txt", 2021}, {"skip.log", 2021},
                 {"sub/deep.txt", 2021}};
    for (const auto& f : files) {
      testtree::WriteFile(tmp / f.name);
      testtree::SetFileTimes(tmp / f.name, 0, Year(f.year), Year(f.year));
    }
    // Set after the files are written, since creating deep.txt updates the folder's own
    // modification time.
    testtree::SetFileTimes(tmp / "sub", 0, Year(2001), Year(2001));
  }
  // Runs one search with a fresh TFindFile and returns the names sorted, so the expectations do
  // not depend on the order of the walk. The count from Execute must equal the number of OnFind
  // calls.
  std::vector<std::string> Run(TTimeFunc func, TTimeKind kind, int referenceYear) {
    TFindFile find(nullptr);
    find.FolderName = tmp.Path();
    find.FileMask().Add("*.TXT");
    find.CheckTimeIs = func;
    find.CheckTimeKind = kind;
    find.CheckedTime = FileTimeToLocalDateTime(platform::FileTimeOfTicks(Year(referenceYear)));
    std::vector<std::string> names;
    find.OnFind = [&](const String& name, const String&, TSearchRec, bool&) { names.push_back(name); };
    const int count = find.Execute();
    EXPECT_EQ(count, int(names.size()));
    std::sort(names.begin(), names.end());
    return names;
  }
  testtree::TempDir tmp;
};

// A file dated exactly at the reference year drops out both ways: mid.txt is missing from both
// 2011 results. The folder sub is dated 2001, yet deep.txt is found as newer than 2011, so a
// folder's own time must not stop the search from entering it. With tmNone only the mask still
// applies, and skip.log stays out.
TEST_F(TimeTree, OlderAndNewerOverRealFiles) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Run(tmOlder, tmLastWrite, 2011), V{"old.txt"});
  EXPECT_EQ(Run(tmNewer, tmLastWrite, 2011), (V{"deep.txt", "new.txt"}));
  EXPECT_EQ(Run(tmOlder, tmLastAccess, 2021), (V{"mid.txt", "old.txt"}));
  EXPECT_EQ(Run(tmNewer, tmLastAccess, 2001), (V{"deep.txt", "mid.txt", "new.txt"}));
  EXPECT_EQ(Run(tmNone, tmLastWrite, 2011), (V{"deep.txt", "mid.txt", "new.txt", "old.txt"}));
}

// The search object must exist before later.txt is written, as its construction sets the
// reference. No mask is added, so it is the time that keeps out the five files made by SetUp.
TEST_F(TimeTree, ConstructionTimeWithNewerKeepsOnlyLaterChanges) {
  TFindFile find(nullptr);
  find.FolderName = tmp.Path();
  find.CheckTimeIs = tmNewer;  // CheckedTime keeps its construction value
  // File-system clocks may lag the wall clock by a tick.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  testtree::WriteFile(tmp / "sub/later.txt");
  std::vector<std::string> names;
  find.OnFind = [&](const String& name, const String&, TSearchRec, bool&) { names.push_back(name); };
  EXPECT_EQ(find.Execute(), 1);
  EXPECT_EQ(names, std::vector<std::string>{"later.txt"});
}

}  // namespace
