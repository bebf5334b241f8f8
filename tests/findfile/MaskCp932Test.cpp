// Mask matching in code page 932 (Windows build, Japanese locale), and in
// code page 65001 (a Windows set to use UTF-8: the CTest test
// findfile_test_utf8_code_page; skipped under any other).
#include <gtest/gtest.h>

#include <windows.h>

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

class MaskUtf8CodePage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (GetACP() != CP_UTF8) GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 65001";
  }
};

// Letters whose upper case is longer or shorter in UTF-8 than they are: the
// name's parts keep every byte after them, so its extension stays whole.
TEST_F(MaskUtf8CodePage, LettersWhoseUpperCaseChangesLengthMatch) {
  const struct {
    std::string name, mask;
    bool matches;
  } cases[] = {
      {"\xC9\x90" "b.txt", "*.txt", true},              // ɐb.txt (ɐ -> Ɐ, 2 -> 3 bytes)
      {"\xE2\xB1\xA5.txt", "*.txt", true},             // ⱥ.txt (ⱥ -> Ⱥ, 3 -> 2 bytes)
      {"\xC9\x90" "b.txt", "\xE2\xB1\xAF" "B.TXT", true},  // against the upper case itself
      {"a.\xE2\xB1\xA5", "*.\xC8\xBA", true},          // in the extension
      {"\xC9\x90" "b.txt", "*.tx", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchMask(c.name, c.mask), c.matches) << ::testing::PrintToString(c.name) << " " << c.mask;
  EXPECT_EQ(ExtPart("\xC9\x90" "b.txt"), "TXT");
  EXPECT_EQ(NamePart("\xE2\xB1\xA5.txt"), "\xC8\xBA");
}

}  // namespace
