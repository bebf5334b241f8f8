#include <gtest/gtest.h>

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

}  // namespace
