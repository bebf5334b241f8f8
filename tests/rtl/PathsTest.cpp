/*
 * Checks the functions that split, expand and trim file paths, with separate cases for Windows and
 * POSIX separators. The Windows cases include a double-byte character whose trail byte equals the
 * backslash, so they need a code page in which 0x95 is a lead byte.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "platform/Folder.h"
#include "rtl/SysUtils.h"

namespace {

// The folder keeps its final delimiter, so folder and name join back into the path; a bare name
// gives an empty folder.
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
  // The current directory is not known here, so the test checks the shape of the result and that
  // an absolute path comes back unchanged.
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

// The result points into the argument's own buffer, hence the named strings and the comparison by
// address. In both builds the last character of kanji starts at offset 1, whatever its byte count.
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
