/*
 * Checks the file mask rules, from the splitting of one name up to a list of masks, mostly as
 * tables of cases. The results expected of MatchMask follow from cutting name and mask at their
 * last dot, upper-casing both and matching the two parts apart. MatchWild and MatchWildReverse are
 * tested below that level, on single parts already in upper case.
 */
#include <gtest/gtest.h>

#include "findfile/FindFile.h"

namespace {

struct PartCase {
  const char* text;
  const char* name;
  const char* ext;
};

// "file." and "README" both end with an empty extension, so a trailing dot leaves no trace in the
// parts. That is why the mask "*." further down accepts "notes." as well as "makefile".
TEST(MaskParts, SplitAtTheLastDotAndUpperCase) {
  const PartCase cases[] = {
      {"archive.tar.gz", "ARCHIVE.TAR", "GZ"},
      {"README", "README", ""},
      {".profile", "", "PROFILE"},
      {"file.", "FILE", ""},
      {"*.*", "*", "*"},
      {"*", "*", ""},
      {"", "", ""},
      {"Mixed.Case.tXt", "MIXED.CASE", "TXT"},
  };
  for (const PartCase& c : cases) {
    EXPECT_EQ(NamePart(c.text), c.name) << c.text;
    EXPECT_EQ(ExtPart(c.text), c.ext) << c.text;
  }
}

// A row holds the mask first, while the functions under test take the name first.
struct MaskCase {
  const char* mask;
  const char* name;
  bool match;
};

// "*.TAR.GZ" splits into "*.TAR" and "GZ": "x.tar.gz" gives "X.TAR" and "GZ" and passes, "x.gz"
// gives only "X" and fails. "A*" has an empty extension, so it refuses "ABC.TXT"; "*" alone is the
// exception and takes "readme.txt".
TEST(MatchMask, WorkedCases) {
  const MaskCase cases[] = {
      {"*.*", "README", true},
      {"*.*", ".profile", false},
      {"*.*", ".config.json", true},
      {"*", "readme.txt", true},
      {".txt", "readme.txt", false},
      {"*.TXT", "readme.txt", true},
      {"*.TXT", "a.b.txt", true},
      {"*.TXT", "readme.txt.bak", false},
      {"A*", "abc", true},
      {"A*", "ABC.TXT", false},
      {"*.", "makefile", true},
      {"*.", "notes.", true},
      {"*.", "notes.txt", false},
      {"*.TAR.GZ", "x.tar.gz", true},
      {"*.TAR.GZ", "x.gz", false},
      {"DATA??.CSV", "data01.csv", true},
      {"DATA??.CSV", "data1.csv", false},
      {"AB*X", "AB", true},
      {"*XAB", "AB", false},
      {"*B", "AB", true},
      {"A*B*C", "AxC", true},
  };
  for (const MaskCase& c : cases) EXPECT_EQ(MatchMask(c.name, c.mask), c.match) << c.mask << " / " << c.name;
}

// An empty name part fails on either side, in the name (".profile") or in the mask (".*").
// MatchWild itself accepts an empty name for "*", so MatchMask has to refuse it separately.
TEST(MatchMask, EmptyNamePartsNeverMatch) {
  const MaskCase cases[] = {
      {"*", ".profile", false},  // "*" accepts exactly what "*.*" accepts
      {"*", "", false},
      {"*.*", "", false},
      {"", "readme.txt", false},
      {"", "", false},
      {".*", "readme.txt", false},
      {"*", "noext", true},
      {"*", "a.", true},
      {"*.*", "a.", true},
      {"?", "a", true},
  };
  for (const MaskCase& c : cases) EXPECT_EQ(MatchMask(c.name, c.mask), c.match) << c.mask << " / " << c.name;
}

TEST(MatchWild, StarsQuestionMarksAndSuffixes) {
  const MaskCase cases[] = {
      // pattern, name, match
      {"*", "", true},
      {"*", "ANY", true},
      {"*X", "", false},          // suffix longer than the name
      {"*ABC", "BC", false},
      {"*BC", "ABC", true},
      {"A*", "A", true},          // name ends at a '*': whatever follows is not compared
      {"A*ZZZ", "A", true},
      {"A?", "A", false},         // name ends at another byte
      {"AB", "A", false},
      {"A", "AB", false},         // pattern ends before the name
      {"A*Q*C", "AxxC", true},    // text between the first and last '*' is never compared
      {"A*Q*C", "AxxD", false},
      {"?*?", "AB", true},
      {"?*?", "A", true},         // after "?" the name is used up at '*'
      {"A?C", "ABC", true},
      {"A?C", "AC", false},
      {"*?", "A", true},
      {"*??", "A", false},
  };
  for (const MaskCase& c : cases) EXPECT_EQ(MatchWild(c.name, c.mask), c.match) << c.mask << " / " << c.name;
}

// Only the text after the last star counts: for "*X*BC" that is "BC", and the X missing from "ABC"
// does no harm.
TEST(MatchWildReverse, ComparesTheSuffixAfterTheLastStar) {
  EXPECT_TRUE(MatchWildReverse("ABC", "*C"));
  EXPECT_TRUE(MatchWildReverse("ABC", "*X*BC"));
  EXPECT_FALSE(MatchWildReverse("ABC", "*B"));
  EXPECT_FALSE(MatchWildReverse("C", "*BC"));
  EXPECT_TRUE(MatchWildReverse("", "*"));
  EXPECT_EQ(ReverseText("abc"), "cba");
  EXPECT_EQ(ReverseText(""), "");
}

TEST(MatchMask, MaskListTriesEveryLine) {
  TStringList masks;
  masks.Add("*.TXT");
  masks.Add("DATA??.CSV");
  EXPECT_TRUE(MatchesAnyMask(masks, "a.txt"));
  EXPECT_TRUE(MatchesAnyMask(masks, "data01.csv"));
  EXPECT_FALSE(MatchesAnyMask(masks, "a.csv"));
  // An empty list matches nothing here, so a caller that wants "no masks" to mean every file must
  // decide that before asking.
  masks.Clear();
  EXPECT_FALSE(MatchesAnyMask(masks, "a.txt"));
}

}  // namespace
