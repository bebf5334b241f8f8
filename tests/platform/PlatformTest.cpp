// Behaviour of the platform seam that holds on every system.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "platform/Desktop.h"
#include "platform/FileReplacing.h"
#include "platform/ProgramTexts.h"
#include "platform/Resources.h"
#include "platform/Text.h"
#include "platform/Time.h"
#include "platform/Folder.h"
#include "tests/platform/PlatformTestHooks.h"
#include "tests/support/TestTree.h"

using namespace platform;
using platformtest::kWriteTicks;
using platformtest::ListFolder;
using platformtest::NamesIn;

namespace {

// 1975-03-04 05:06:07 UTC.
constexpr uint64_t kOldTicks = 118076151670000000ULL;

// Reads from where the folder's reading stands to its end, so a caller that has already taken
// entries gets only the rest. The loop also stops on a read error, which is why the last status
// must be kEnd. For a name that comes twice, the map keeps the first entry and the test fails, but
// the reading goes on.
std::map<std::string, FolderEntry> ListOpenFolder(Folder& folder) {
  std::map<std::string, FolderEntry> entries;
  FolderEntry entry;
  FolderStatus status;
  while ((status = folder.Next(entry)).Ok())
    EXPECT_TRUE(entries.emplace(entry.name, entry).second) << "reported twice: " << entry.name;
  EXPECT_EQ(status.kind, FolderStatus::kEnd);
  return entries;
}

}  // namespace

// Defined outside the unnamed namespace because the system-specific test files link to it. A
// failed Open is only recorded; the reading then meets kEnd at once and the caller gets an empty
// map, so callers should check for a name before they use at().
std::map<std::string, FolderEntry> platformtest::ListFolder(const std::string& path) {
  Folder folder;
  EXPECT_TRUE(folder.Open(path).Ok()) << path;
  return ListOpenFolder(folder);
}

std::set<std::string> platformtest::NamesIn(const std::string& path) {
  std::set<std::string> names;
  for (const auto& item : ListFolder(path)) names.insert(item.first);
  return names;
}

namespace {

TEST(TextScanTest, AfterLastOfFindsTheLastOfTheCharactersWholeCharacterWise) {
  // The result is the index just past the last match: the last dot of "a.b.c" is at 3, so 4. No
  // match gives 0, which a caller can use directly as the start of the remaining text.
  EXPECT_EQ(AfterLastOf("a.b.c", "."), 4u);
  EXPECT_EQ(AfterLastOf("a.b/c", "./"), 4u);
  EXPECT_EQ(AfterLastOf(".abc", "."), 1u);
  EXPECT_EQ(AfterLastOf("abc", "."), 0u);
  EXPECT_EQ(AfterLastOf("", "."), 0u);
  // The length is passed so that the NUL becomes part of the string. Taking the terminator of the
  // "." argument for one of the characters sought would give 2 here.
  EXPECT_EQ(AfterLastOf(std::string("a\0b", 3), "."), 0u);  // a NUL is none of them
#ifdef _WIN32
  // 0x95 0x5C is one double-byte character, not a backslash.
  EXPECT_EQ(AfterLastOf("a\\\x95\x5C", "\\"), 2u);
  EXPECT_EQ(NameStart("C:\\Tools\\Fennory.exe"), 9u);
  // A drive's colon ends the folder part too, even with no backslash after it.
  EXPECT_EQ(NameStart("C:Fennory.exe"), 2u);
#else
  EXPECT_EQ(NameStart("/usr/bin/fennory"), 9u);
#endif
  EXPECT_EQ(NameStart("fennory"), 0u);
}

TEST(TextScanTest, LastCharStartStepsOverWholeCharacters) {
  // Empty text has no last character, and 0 would be a valid index, so npos tells the two apart.
  EXPECT_EQ(LastCharStart(""), std::string::npos);
  EXPECT_EQ(LastCharStart("a"), 0u);
  EXPECT_EQ(LastCharStart("abc"), 2u);
#ifdef _WIN32
  // Stepping back one byte from the end would give 2, the middle of the character.
  EXPECT_EQ(LastCharStart("a\x95\x5C"), 1u);  // one double-byte character
#endif
}

TEST(TextScanTest, EscapedTextEscapesEveryAsciiControlCharacter) {
  // What ASCII gives is the same in every code page; see the tests per
  // system for C1 controls and invalid bytes.
  const std::string backslash = kPathSeparator == '\\' ? "\\" : "\\\\";
  // Controls with a C letter escape use it, such as \a and \t; the others become three octal
  // digits, so 0x1b gives \033 and 0x7f gives \177. A backslash already in the text is doubled
  // only where it is not the path separator, so the rows that contain one are built from
  // `backslash`.
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain name, (1) ~.txt", "plain name, (1) ~.txt"},
      {"\x1b[2K\x1b[1A", "\\033[2K\\033[1A"},                 // erases and climbs lines
      {"\x1b]0;title\x07", "\\033]0;title\\a"},              // sets the window title
      {"\x1b]52;c;aGk=\x1b\\", "\\033]52;c;aGk=\\033" + backslash},  // writes the clipboard
      {"a\bb\tc\nd\ve\ff\rg", "a\\bb\\tc\\nd\\ve\\ff\\rg"},
      {std::string("\0\x01\x1f\x7f", 4), "\\000\\001\\037\\177"},
      {"a\\033b", "a" + backslash + "033b"},  // an escape's text in a name stays told apart
  };
  for (const auto& c : cases) EXPECT_EQ(EscapedText(c.in), c.out) << ::testing::PrintToString(c.in);
}

TEST(CalendarTest, DaysAndWeekDaysOfKnownDates) {
  struct Case {
    int year, month, day;
    long long days;
    int weekDay;  // 0 = Sunday
  };
  // Day 0 is 1 January of year 1, a Monday, so the two columns check each other: (days + 1) % 7 is
  // the weekday. For 1970-01-01, 719163 % 7 is 4, a Thursday. The year 2000 has a 29 February and
  // 2100 has none, which covers both sides of the century rule.
  const Case cases[] = {
      {1, 1, 1, 0, 1},           {1970, 1, 1, 719162, 4},    {2000, 2, 29, 730178, 2},
      {2024, 1, 5, 738889, 5},   {2100, 3, 1, 766703, 1},    {9999, 12, 31, 3652058, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day));
    EXPECT_EQ(DaysSinceYearOne(c.year, c.month, c.day), c.days);
    EXPECT_EQ(WeekDay(c.year, c.month, c.day), c.weekDay);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Folder

class FolderTest : public ::testing::Test {
 protected:
  testtree::TempDir dir;
};

TEST_F(FolderTest, ReportsFilesAndFoldersWithTheirAttributesAndTimes) {
  testtree::WriteFile(dir / "file.txt", "hello");
  // The time is set after the content, since writing the file would move its last write time
  // again.
  testtree::SetFileTimes(dir / "file.txt", 0, 0, kWriteTicks);
  testtree::WriteFile(dir / "old.txt");
  testtree::SetFileTimes(dir / "old.txt", 0, 0, kOldTicks);
  testtree::WriteFile(dir / "readonly.txt", "x");
  // The write permission goes last, as the file could not be filled without it.
  platformtest::MakeReadOnly(dir / "readonly.txt");
  testtree::MakeDir(dir / "sub");

  // Both spellings of the folder, with and without a final separator.
  for (const std::string& path : {dir.Path(), dir.Path() + kPathSeparator}) {
    const auto entries = ListFolder(path);
    std::set<std::string> names;
    for (const auto& item : entries) names.insert(item.first);
    // This must be an ASSERT: the at() calls below throw when a name is missing.
    ASSERT_EQ(names, (std::set<std::string>{"file.txt", "old.txt", "readonly.txt", "sub"})) << path;

    EXPECT_TRUE(entries.at("sub").IsDirectory());
    EXPECT_FALSE(entries.at("sub").IsLink());
    for (const char* file : {"file.txt", "old.txt", "readonly.txt"})
      EXPECT_FALSE(entries.at(file).IsDirectory()) << file;
    EXPECT_TRUE(entries.at("readonly.txt").attributes & kAttrReadOnly);
    EXPECT_FALSE(entries.at("file.txt").attributes & kAttrReadOnly);
    EXPECT_EQ(entries.at("file.txt").size, 5u);
    EXPECT_EQ(TicksOf(entries.at("file.txt").lastWriteTime), kWriteTicks);
    EXPECT_EQ(TicksOf(entries.at("old.txt").lastWriteTime), kOldTicks);
  }
}

TEST_F(FolderTest, MissingFolderIsGoneAndAFileIsNoFolder) {
  testtree::WriteFile(dir / "file");
  // A path that is not there and one that leads to a plain file give the same kind, kGone; the
  // system's error code still comes with it for a message.
  for (const std::string& path : {dir / "missing", dir / "file"}) {
    Folder folder;
    const FolderStatus status = folder.Open(path);
    EXPECT_EQ(status.kind, FolderStatus::kGone) << path;
    EXPECT_NE(status.error, 0);
    EXPECT_FALSE(SystemErrorText(status.error).empty());
    EXPECT_FALSE(folder.IsOpen());
    FolderEntry entry;
    // After a failed Open the object is simply closed, and reading it gives kEnd rather than
    // another error.
    EXPECT_EQ(folder.Next(entry).kind, FolderStatus::kEnd);
  }
}

TEST_F(FolderTest, CloseEndsTheFolderAndMayBeRepeated) {
  testtree::WriteFile(dir / "a");
  Folder folder;
  ASSERT_TRUE(folder.Open(dir.Path()).Ok());
  EXPECT_TRUE(folder.IsOpen());
  folder.Close();
  folder.Close();
  EXPECT_FALSE(folder.IsOpen());
  FolderEntry entry;
  // The entry "a" was never read, so kEnd here comes from the closing and not from an exhausted
  // listing.
  EXPECT_EQ(folder.Next(entry).kind, FolderStatus::kEnd);
  // Opened again, it starts from the first entry.
  ASSERT_TRUE(folder.Open(dir.Path()).Ok());
  EXPECT_EQ(ListOpenFolder(folder).count("a"), 1u);
}

TEST_F(FolderTest, ChildrenOpenRelativeToTheirParentsAndStayOpenTogether) {
  // The walk keeps every level open while it descends, each opened from
  // its parent by the entry it came from.
  const size_t depth = 40;
  std::string path = dir.Path();
  for (size_t i = 0; i < depth; ++i) {
    path += kPathSeparator + std::string("d");
    testtree::MakeDir(path);
    testtree::WriteFile(path + kPathSeparator + "f" + std::to_string(i));
  }
  // One more than the depth, because open[0] is the root and open[i + 1] is the folder made in
  // round i.
  std::vector<Folder> open(depth + 1);
  ASSERT_TRUE(open[0].Open(dir.Path()).Ok());
  for (size_t i = 0; i < depth; ++i) {
    FolderEntry entry;
    FolderStatus status;
    // The system chooses the order of entries, so the file may come before "d". The status is
    // declared outside the loop so that the check after it can tell a "d" that was found from a
    // listing that ran out.
    while ((status = open[i].Next(entry)).Ok() && entry.name != "d") {
    }
    ASSERT_TRUE(status.Ok()) << "level " << i;
    ASSERT_TRUE(entry.IsDirectory());
    ASSERT_TRUE(open[i + 1].OpenChild(open[i], entry).Ok()) << "level " << i;
  }
  std::set<std::string> deepest;
  for (const auto& item : ListOpenFolder(open[depth])) deepest.insert(item.first);
  // open[40] is the folder made in round 39, so it holds f39 and no further "d". As the file names
  // differ by level, a child opened from the wrong parent would show here.
  EXPECT_EQ(deepest, std::set<std::string>{"f" + std::to_string(depth - 1)});
}

TEST_F(FolderTest, SameFolderHasTheSameIdentity) {
  testtree::MakeDir(dir / "a");
  testtree::MakeDir(dir / "b");
  Folder a1, a2, b;
  ASSERT_TRUE(a1.Open(dir / "a").Ok());
  ASSERT_TRUE(a2.Open(dir / "a").Ok());
  ASSERT_TRUE(b.Open(dir / "b").Ok());
  EXPECT_EQ(a1.Identity(), a2.Identity());
  // This has to come before the last check: where identities are empty, those of two different
  // folders are equal as well. The equality above holds in either case.
  if (a1.Identity() == FolderIdentity{}) GTEST_SKIP() << "the system gives no identity";
  EXPECT_NE(a1.Identity(), b.Identity());
}

// ---------------------------------------------------------------------------
// WriteFileReplacing

class WriteFileReplacingTest : public ::testing::Test {
 protected:
  testtree::TempDir dir;
};

TEST_F(WriteFileReplacingTest, CreatesAndThenReplacesTheFileExactly) {
  const std::string name = dir / "FileList.csv";
  // The length is passed because a plain C string would end at the NUL inside the text.
  const std::string first("header\r\nline one, with \0 and \xFF bytes\r\n", 39);
  const std::string second = "short\r\n";

  WriteFileReplacing(name, first);
  EXPECT_EQ(testtree::ReadFile(name), first);
  // The second text is shorter than the first, so a tail of old bytes left in the file would show
  // in the comparison.
  WriteFileReplacing(name, second);
  EXPECT_EQ(testtree::ReadFile(name), second);
  WriteFileReplacing(name, "");
  EXPECT_EQ(testtree::ReadFile(name), "");

  EXPECT_EQ(NamesIn(dir.Path()), (std::set<std::string>{"FileList.csv"}))
      << "no temporary file may be left behind";
}

TEST_F(WriteFileReplacingTest, NameWithoutFolderLandsInTheCurrentDirectory) {
  // The current directory belongs to the whole process, so it is put back on both ways out, before
  // a check or another test can depend on it. The exception is thrown on so that the test still
  // fails.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  try {
    WriteFileReplacing("FileList.csv", "x\r\n");
  } catch (...) {
    std::filesystem::current_path(previous);
    throw;
  }
  std::filesystem::current_path(previous);
  // Read by its full path after the directory was put back, which proves where the file landed.
  EXPECT_EQ(testtree::ReadFile(dir / "FileList.csv"), "x\r\n");
  EXPECT_EQ(NamesIn(dir.Path()), (std::set<std::string>{"FileList.csv"}));
}

TEST_F(WriteFileReplacingTest, MissingFolderRaisesFileErrorNamingTheFile) {
  const std::string name = dir / "missing/FileList.csv";
  try {
    WriteFileReplacing(name, "data");
    FAIL() << "no error raised";
  } catch (const FileError& e) {
    const std::string prefix = ProgramText(kCannotCreateFile, {name, ""});  // the file named, then why
    const std::string message = e.what();
    EXPECT_EQ(message.substr(0, prefix.size()), prefix);
    EXPECT_GT(message.size(), prefix.size()) << "the cause is missing: " << message;
  }
  EXPECT_EQ(NamesIn(dir.Path()), (std::set<std::string>{}));
}

// A file with a second name is written in place: both names show the new
// data, and still name one file; nothing else is left in the folder.
// Written in place over an old file longer than the new data (cut at its
// end) and over one shorter (the new end written first): exactly the new
// data under both names.
TEST_F(WriteFileReplacingTest, FileWithTwoNamesIsWrittenInPlaceAndKeepsBoth) {
  const std::string name = dir / "FileList.csv";
  const std::string other = dir / "other.csv";
  for (const char* old : {"old list, longer than the new one\r\n", "old\r\n"}) {
    SCOPED_TRACE(old);
    testtree::WriteFile(name, old);
    std::error_code error;
    std::filesystem::remove(other, error);
    std::filesystem::create_hard_link(name, other, error);
    if (error) GTEST_SKIP() << "no hard links here: " << error.message();

    WriteFileReplacing(name, std::vector<std::string_view>{"new\r\n", "list\r\n"});
    EXPECT_EQ(testtree::ReadFile(name), "new\r\nlist\r\n");
    EXPECT_EQ(testtree::ReadFile(other), "new\r\nlist\r\n");
    // Still one file: what is written under one name shows under the other.
    testtree::WriteFile(other, "changed\r\n");
    EXPECT_EQ(testtree::ReadFile(name), "changed\r\n");
    EXPECT_EQ(NamesIn(dir.Path()), (std::set<std::string>{"FileList.csv", "other.csv"}));
  }
}

// Data of many slices, in pieces of odd sizes so that no piece ends where a
// slice or a range handed to the storage does: every byte lands where it
// belongs, in a new file and in place over an old file longer and one
// shorter than the new data.
TEST_F(WriteFileReplacingTest, DataOfManySlicesLandsByteForByte) {
  std::string data(size_t(9) << 20 | 12345, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(uint32_t(i * 2654435761u) >> 24);
  std::vector<std::string_view> pieces;
  size_t at = 0;
  for (const size_t end : {size_t(1), size_t(4097), size_t(65539), size_t(3 << 20) + 11, data.size()}) {
    pieces.emplace_back(data.data() + at, end - at);
    at = end;
  }
  // The first byte that differs, or none.
  const auto firstDifference = [&data](const std::string& file) {
    const auto mismatch = std::mismatch(data.begin(), data.end(), file.begin(), file.end());
    return mismatch.first == data.end() && mismatch.second == file.end()
               ? std::string("none")
               : std::to_string(mismatch.first - data.begin()) + " of " + std::to_string(file.size());
  };
  const std::string name = dir / "FileList.csv";
  WriteFileReplacing(name, pieces);
  EXPECT_EQ(firstDifference(testtree::ReadFile(name)), "none");

  const std::string other = dir / "other.csv";
  for (const size_t oldSize : {data.size() + 5000, data.size() / 3}) {
    SCOPED_TRACE(oldSize);
    testtree::WriteFile(name, std::string(oldSize, 'o'));
    std::error_code error;
    std::filesystem::remove(other, error);
    std::filesystem::create_hard_link(name, other, error);
    if (error) GTEST_SKIP() << "no hard links here: " << error.message();
    WriteFileReplacing(name, pieces);
    EXPECT_EQ(firstDifference(testtree::ReadFile(name)), "none");
    EXPECT_EQ(firstDifference(testtree::ReadFile(other)), "none");
  }
}

// ---------------------------------------------------------------------------
// Program, resources and the message loop

TEST(ProgramFilePathTest, NamesTheRunningProgramFile) {
  const std::string path = ProgramFilePath();
  const size_t cut = NameStart(path);
  // A cut of 0 would mean a bare file name, but the path must include its folder.
  ASSERT_NE(cut, 0u) << path;
  const std::string file = path.substr(cut);
  EXPECT_TRUE(file == "platform_test" || file == "platform_test.exe") << path;
  EXPECT_TRUE(testtree::Exists(path)) << path;
}

TEST(ResourceTest, RegisteredTableIsFoundByItsName) {
  // The size counts the NUL in the middle, so a table cut at the first NUL would come back as "a"
  // alone.
  RegisterEmbeddedResource("PLATFORM_TEST_TABLE", "a\0b", 3);
  std::string bytes;
  ASSERT_TRUE(LoadProgramResource("PLATFORM_TEST_TABLE", bytes));
  EXPECT_EQ(bytes, std::string("a\0b", 3));
  EXPECT_FALSE(LoadProgramResource("NO_SUCH_RESOURCE", bytes));
}

TEST(MessageLoopTest, QuitRequestSurvivesProcessingOfPendingMessages) {
  // Requested before the loop runs, as the program does; the loop must end.
  PostQuit();
  ProcessPendingMessages();
  // The return from this call is the check itself. If the call before it used up the quit request,
  // the loop would go on waiting and the test would hang instead of reporting a failure.
  RunMessageLoop();
}
