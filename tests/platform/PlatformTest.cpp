// Behaviour of the platform seam that holds on every system.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "Platform.h"
#include "PlatformTestHooks.h"
#include "TestTree.h"

using namespace platform;

namespace {

// 2021-06-15 10:20:31.1234567 UTC.
constexpr uint64_t kWriteTicks = 132682260311234567ULL;
// 1975-03-04 05:06:07 UTC: before the packed form begins.
constexpr uint64_t kOldTicks = 118076151670000000ULL;
// 2110-01-01 12:00:01 UTC: after the packed form ends.
constexpr uint64_t kFarTicks = 160624944010000000ULL;

std::string PatternOf(const std::string& folder) {
  return folder + kPathSeparator + "*.*";
}

std::map<std::string, DirEntry> ListFolder(const std::string& folder) {
  std::map<std::string, DirEntry> entries;
  FolderEnum e;
  DirEntry entry;
  for (bool more = e.First(PatternOf(folder), entry); more; more = e.Next(entry)) {
    EXPECT_TRUE(entries.emplace(entry.data.cFileName, entry).second)
        << "reported twice: " << entry.data.cFileName;
  }
  return entries;
}

std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& item : ListFolder(folder)) names.insert(item.first);
  return names;
}

int32_t PackedLocal(uint64_t ticks) {
  CalendarTime c;
  EXPECT_TRUE(FileTimeToLocalCalendar(FileTimeOfTicks(ticks), c));
  return int32_t(uint32_t(c.year - 1980) << 25 | uint32_t(c.month) << 21 |
                 uint32_t(c.day) << 16 | uint32_t(c.hour) << 11 | uint32_t(c.minute) << 5 |
                 uint32_t(c.second / 2));
}

}  // namespace

// ---------------------------------------------------------------------------
// FolderEnum

class FolderEnumTest : public ::testing::Test {
 protected:
  testtree::TempDir dir;
};

TEST_F(FolderEnumTest, ReportsDotsFilesAndFoldersWithTheirAttributesAndTimes) {
  testtree::WriteFile(dir / "file.txt", "hello");
  testtree::SetFileTimes(dir / "file.txt", 0, 0, kWriteTicks);
  testtree::WriteFile(dir / "old.txt");
  testtree::SetFileTimes(dir / "old.txt", 0, 0, kOldTicks);
  testtree::WriteFile(dir / "far.txt");
  testtree::SetFileTimes(dir / "far.txt", 0, 0, kFarTicks);
  testtree::WriteFile(dir / "readonly.txt", "x");
  platformtest::MakeReadOnly(dir / "readonly.txt");
  testtree::MakeDir(dir / "sub");

  const auto entries = ListFolder(dir.Path());
  std::set<std::string> names;
  for (const auto& item : entries) names.insert(item.first);
  ASSERT_EQ(names, (std::set<std::string>{".", "..", "far.txt", "file.txt", "old.txt", "readonly.txt", "sub"}));

  for (const char* folder : {".", "..", "sub"})
    EXPECT_TRUE(entries.at(folder).data.dwFileAttributes & kAttrDirectory) << folder;
  for (const char* file : {"far.txt", "file.txt", "old.txt", "readonly.txt"})
    EXPECT_FALSE(entries.at(file).data.dwFileAttributes & kAttrDirectory) << file;
  EXPECT_TRUE(entries.at("readonly.txt").data.dwFileAttributes & kAttrReadOnly);
  EXPECT_FALSE(entries.at("file.txt").data.dwFileAttributes & kAttrReadOnly);

  const DirEntry& file = entries.at("file.txt");
  EXPECT_EQ(file.data.nFileSizeLow, 5u);
  EXPECT_EQ(file.data.nFileSizeHigh, 0u);
  EXPECT_EQ(TicksOf(file.data.ftLastWriteTime), kWriteTicks);
  EXPECT_EQ(file.packedTime, PackedLocal(kWriteTicks));

  EXPECT_EQ(TicksOf(entries.at("old.txt").data.ftLastWriteTime), kOldTicks);
  EXPECT_EQ(entries.at("old.txt").packedTime, 0) << "a time before 1980 has no packed form";
  EXPECT_EQ(TicksOf(entries.at("far.txt").data.ftLastWriteTime), kFarTicks);
  EXPECT_EQ(entries.at("far.txt").packedTime, 0) << "a time after 2107 has no packed form";
}

TEST_F(FolderEnumTest, MissingFolderCannotBeEnumerated) {
  FolderEnum e;
  DirEntry entry;
  EXPECT_FALSE(e.First(PatternOf(dir / "missing"), entry));
  EXPECT_FALSE(e.IsOpen());
  EXPECT_FALSE(e.Next(entry));
}

TEST_F(FolderEnumTest, CloseEndsTheEnumerationAndMayBeRepeated) {
  testtree::WriteFile(dir / "a");
  FolderEnum e;
  DirEntry entry;
  ASSERT_TRUE(e.First(PatternOf(dir.Path()), entry));
  EXPECT_TRUE(e.IsOpen());
  e.Close();
  e.Close();
  EXPECT_FALSE(e.IsOpen());
  EXPECT_FALSE(e.Next(entry));

  // A closed enumeration starts again from the first entry.
  std::set<std::string> names;
  for (bool more = e.First(PatternOf(dir.Path()), entry); more; more = e.Next(entry))
    names.insert(entry.data.cFileName);
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "a"}));
}

TEST_F(FolderEnumTest, EnumerationsOfNestedFoldersStayOpenTogether) {
  // The walk keeps the enumeration of every level open while it descends.
  const int depth = 40;
  std::string path = dir.Path();
  std::vector<std::string> folders;
  for (int i = 0; i < depth; ++i) {
    path += kPathSeparator + std::string("d");
    testtree::MakeDir(path);
    folders.push_back(path);
  }
  std::vector<FolderEnum> open(folders.size());
  std::vector<std::set<std::string>> seen(folders.size());
  DirEntry entry;
  for (size_t i = 0; i < folders.size(); ++i) {
    ASSERT_TRUE(open[i].First(PatternOf(folders[i]), entry)) << "level " << i;
    seen[i].insert(entry.data.cFileName);
  }
  for (size_t i = 0; i < folders.size(); ++i) {
    while (open[i].Next(entry)) seen[i].insert(entry.data.cFileName);
    std::set<std::string> expected{".", ".."};
    if (i + 1 < folders.size()) expected.insert("d");
    EXPECT_EQ(seen[i], expected) << "level " << i;
  }
}

// ---------------------------------------------------------------------------
// WriteFileReplacing

class WriteFileReplacingTest : public ::testing::Test {
 protected:
  testtree::TempDir dir;
};

TEST_F(WriteFileReplacingTest, CreatesAndThenReplacesTheFileExactly) {
  const std::string name = dir / "FileList.csv";
  const std::string first("header\r\nline one, with \0 and \xFF bytes\r\n", 39);
  const std::string second = "short\r\n";

  WriteFileReplacing(name, first);
  EXPECT_EQ(testtree::ReadFile(name), first);
  WriteFileReplacing(name, second);
  EXPECT_EQ(testtree::ReadFile(name), second);
  WriteFileReplacing(name, "");
  EXPECT_EQ(testtree::ReadFile(name), "");

  EXPECT_EQ(NamesIn(dir.Path()), (std::set<std::string>{".", "..", "FileList.csv"}))
      << "no temporary file may be left behind";
}

TEST_F(WriteFileReplacingTest, NameWithoutFolderLandsInTheCurrentDirectory) {
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  try {
    WriteFileReplacing("FileList.csv", "x\r\n");
  } catch (...) {
    std::filesystem::current_path(previous);
    throw;
  }
  std::filesystem::current_path(previous);
  EXPECT_EQ(testtree::ReadFile(dir / "FileList.csv"), "x\r\n");
  EXPECT_EQ(NamesIn(dir.Path()), (std::set<std::string>{".", "..", "FileList.csv"}));
}

TEST_F(WriteFileReplacingTest, MissingFolderRaisesFileErrorNamingTheFile) {
  const std::string name = dir / "missing/FileList.csv";
  try {
    WriteFileReplacing(name, "data");
    FAIL() << "no error raised";
  } catch (const FileError& e) {
    const std::string prefix = "Cannot create file \"" + name + "\". ";
    const std::string message = e.what();
    EXPECT_EQ(message.substr(0, prefix.size()), prefix);
    EXPECT_GT(message.size(), prefix.size()) << "the cause is missing: " << message;
  }
  EXPECT_EQ(NamesIn(dir.Path()), (std::set<std::string>{".", ".."}));
}

// ---------------------------------------------------------------------------
// Program, resources and the message loop

TEST(ProgramFilePathTest, NamesTheRunningProgramFile) {
  const std::string path = ProgramFilePath();
  const size_t cut = path.find_last_of(kPathDelimiters);
  ASSERT_NE(cut, std::string::npos) << path;
  const std::string file = path.substr(cut + 1);
  EXPECT_TRUE(file == "platform_test" || file == "platform_test.exe") << path;
  EXPECT_TRUE(testtree::Exists(path)) << path;
}

TEST(ResourceTest, RegisteredTableIsFoundByItsName) {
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
  RunMessageLoop();
}
