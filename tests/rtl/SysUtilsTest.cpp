#include <gtest/gtest.h>

#include <cstdint>

#include "rtl/SysUtils.h"

namespace {

TEST(SameTextAscii, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(SameTextAscii("True", "TRUE"));
  EXPECT_TRUE(SameTextAscii("", ""));
  EXPECT_FALSE(SameTextAscii("True", "Tru"));
  EXPECT_FALSE(SameTextAscii("Tru", "True"));
  EXPECT_FALSE(SameTextAscii("[", "{"));  // '[' is 'Z' + 1, not a letter
  EXPECT_FALSE(SameTextAscii("\xC4", "\xE4"));
}

// A comma before each full group of three from the right, none before the
// first digit, also where the sign stands.
TEST(FormatThousands, GroupsDigitsInThreesFromTheRight) {
  struct Case { long long value; const char* text; } cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {12345, "12,345"},
      {121100, "121,100"},
      {270001, "270,001"},
      {1000000, "1,000,000"},
      {-999, "-999"},
      {-1000, "-1,000"},
      {INT64_MAX, "9,223,372,036,854,775,807"},
      {INT64_MIN, "-9,223,372,036,854,775,808"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatThousands(c.value), c.text) << c.value;
}

}  // namespace
