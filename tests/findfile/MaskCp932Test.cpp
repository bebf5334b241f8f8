// Mask matching in code page 932 (Windows build, Japanese locale).
#include <gtest/gtest.h>

#include "findfile/FindFile.h"

namespace {

// Shift-JIS bytes.
const std::string kHyo = "\x95\x5c";         // 表, trail byte 0x5C
const std::string kSmallA = "\x82\x81";      // fullwidth ａ
const std::string kCapitalA = "\x82\x60";    // fullwidth Ａ
const std::string kDot = "\x81\x44";         // fullwidth full stop (no 0x2E byte)

TEST(MaskCp932, FullwidthLettersMatchTheirUpperCase) {
  EXPECT_EQ(NamePart(kSmallA + ".txt"), kCapitalA);
  EXPECT_TRUE(MatchMask(kSmallA + ".txt", kCapitalA + ".TXT"));
  EXPECT_TRUE(MatchMask(kCapitalA + ".txt", kSmallA + ".*"));
}

TEST(MaskCp932, QuestionMarkMatchesOneByte) {
  EXPECT_FALSE(MatchMask(kHyo + ".txt", "?.TXT"));
  EXPECT_TRUE(MatchMask(kHyo + ".txt", "??.TXT"));
  EXPECT_TRUE(MatchMask("a" + kHyo + ".txt", "A??.*"));
}

TEST(MaskCp932, DoubleByteCharactersAreNotSplitWhenLookingForTheDot) {
  EXPECT_EQ(ExtPart(kHyo + kDot + "x"), "");
  EXPECT_EQ(NamePart(kHyo + ".x"), kHyo);
  EXPECT_EQ(ExtPart("a." + kHyo), kHyo);
}

}  // namespace
