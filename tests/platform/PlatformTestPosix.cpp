// Behaviour of the platform seam over POSIX: locale-driven text, exact
// attributes, fixed time zones, and limits the process may run into.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "platform/DateFormat.h"
#include "platform/Desktop.h"
#include "platform/FileReplacing.h"
#include "platform/Folder.h"
#include "platform/ProgramTexts.h"
#include "platform/Text.h"
#include "platform/Threads.h"
#include "platform/Time.h"
#include "platform/detail/FileReplacingSystem.h"
#include "tests/platform/PlatformTestHooks.h"
#include "tests/support/TestTree.h"

using namespace platform;
using platformtest::kWriteTicks;
using platformtest::ListFolder;

namespace platformtest {
void MakeReadOnly(const std::string& path) { ASSERT_EQ(chmod(path.c_str(), 0444), 0) << path; }
}  // namespace platformtest

namespace {

// Runs a test in a given locale and puts the previous one back afterwards.
class LocaleTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = std::setlocale(LC_ALL, nullptr); }
  void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }
  // False when the system lacks the locale.
  bool Use(const char* name) { return std::setlocale(LC_ALL, name) != nullptr; }

 private:
  std::string saved_;
};

std::string Upper(std::string s) {
  UpperCaseInPlace(&s[0], s.size());
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// Text in the locale's character set

TEST_F(LocaleTest, CharSizeFollowsUtf8) {
  ASSERT_TRUE(Use("C.UTF-8"));
  const struct {
    std::string text;
    size_t n;
    size_t size;
  } cases[] = {
      {"a", 1, 1},
      {"\xC3\xA9x", 3, 2},           // é
      {"\xE8\xA1\xA8", 3, 3},        // 表
      {"\xF0\x9F\x98\x80", 4, 4},    // an emoji
      {"\xE8\xA1\xA8", 2, 1},        // cut short by n
      {"\xFF", 1, 1},                // never a UTF-8 byte
      {"\x80z", 2, 1},               // a continuation byte alone
      {"\xC3" "A", 2, 1},            // a lead byte without its continuation
  };
  for (const auto& c : cases)
    EXPECT_EQ(CharSize(c.text.data(), c.n), c.size) << ::testing::PrintToString(c.text);
}

TEST_F(LocaleTest, EscapedTextEscapesC1ControlsAndBytesThatAreNoCharacter) {
  ASSERT_TRUE(Use("C.UTF-8"));
  const struct {
    std::string in, out;
  } cases[] = {
      {"\xC2\x9B" "2J", "\\302\\233" "2J"},                       // CSI, U+009B
      {"\xC2\x9D" "0;t\xC2\x9C", "\\302\\235" "0;t\\302\\234"},   // OSC ... ST
      {"\xC2\x80|\xC2\x9F", "\\302\\200|\\302\\237"},           // the ends of C1
      {"\xC2\xA0\xC3\xA9\xE8\xA1\xA8\xF0\x9F\x98\x80",             // U+00A0, é, 表, an emoji
       "\xC2\xA0\xC3\xA9\xE8\xA1\xA8\xF0\x9F\x98\x80"},
      {"\x9B" "2J", "\\233" "2J"},                               // CSI of an 8-bit terminal, alone
      {"\xC3\x1B[2J", "\\303\\033[2J"},                         // a lead byte swallows no ESC
      {"\xC0\x9B", "\\300\\233"},                               // CSI's overlong form
      {"\xED\xA0\x80", "\\355\\240\\200"},                     // a surrogate
      {"\xE8\xA1", "\\350\\241"},                               // cut short
  };
  for (const auto& c : cases) EXPECT_EQ(EscapedText(c.in), c.out) << ::testing::PrintToString(c.in);
}

TEST_F(LocaleTest, EscapedTextReadsTheLocalesOwnCharacterSet) {
  if (!Use("ja_JP.eucJP") && !Use("ja_JP.EUC-JP")) GTEST_SKIP() << "no EUC-JP locale on this system";
  // 表 and a half-width katakana (after SS2, 0x8E) are kept; a lone 0x9B is no character.
  EXPECT_EQ(EscapedText("\xC9\xBD\x8E\xB1\x9B" "2J"), "\xC9\xBD\x8E\xB1\\233" "2J");
}

TEST_F(LocaleTest, UpperCaseKeepsByteLengthsAndUndecodableBytes) {
  ASSERT_TRUE(Use("C.UTF-8"));
  const struct {
    std::string in, out;
  } cases[] = {
      {"readme.txt", "README.TXT"},
      {"caf\xC3\xA9", "CAF\xC3\x89"},                    // é -> É, both two bytes
      {"\xC4\xB1x", "\xC4\xB1X"},                        // ı -> I would shrink: kept
      {"\xC3\x9F", "\xC3\x9F"},                          // ß has no one-character upper case
      {"a\xFF" "b\xC3", "A\xFF" "B\xC3"},                // undecodable bytes stepped singly
      {"\xE8\xA1\xA8z", "\xE8\xA1\xA8Z"},                // 表 has no case
  };
  for (const auto& c : cases)
    EXPECT_EQ(Upper(c.in), c.out) << ::testing::PrintToString(c.in);

  // Only the first n bytes are touched, even in the middle of a character.
  std::string cut = "a\xC3\xA9";
  UpperCaseInPlace(&cut[0], 2);
  EXPECT_EQ(cut, "A\xC3\xA9");
}

TEST_F(LocaleTest, UpperCaseCopyTakesTheLengthOfEachUpperCase) {
  ASSERT_TRUE(Use("C.UTF-8"));
  const struct {
    std::string in, out;
  } cases[] = {
      {"\xC9\x90" "b.txt", "\xE2\xB1\xAF" "B.TXT"},  // ɐ (2 bytes) -> Ɐ (3)
      {"\xE2\xB1\xA5.txt", "\xC8\xBA.TXT"},          // ⱥ (3) -> Ⱥ (2)
      {"\xC4\xB1x", "IX"},                            // ı (2) -> I (1)
      {"a\xFF" "b\xC3", "A\xFF" "B\xC3"},              // undecodable bytes stay
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UpperCase(c.in), c.out) << ::testing::PrintToString(c.in);
}

TEST_F(LocaleTest, ProgramTextsAreEnglishInEveryLocale) {
  for (const char* locale : {"C.UTF-8", "ja_JP.UTF-8"}) {
    if (!Use(locale)) continue;
    EXPECT_EQ(ProgramText(kCannotCreateFile, {"FileList.csv", "%1 Disk full"}),
              "Cannot create file \"FileList.csv\". %1 Disk full")
        << locale;
    EXPECT_EQ(ProgramText(kFullStop), ".") << locale;
  }
}

TEST_F(LocaleTest, FromUtf8KeepsUtf8AndTheCLocaleUnchanged) {
  const std::string text = "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB,\xC3\xA9";
  ASSERT_TRUE(Use("C.UTF-8"));
  EXPECT_EQ(FromUtf8(text), text);
  ASSERT_TRUE(Use("C"));
  EXPECT_EQ(FromUtf8(text), text);
}

TEST_F(LocaleTest, FromUtf8ConvertsToALegacyCharsetWithQuestionMarks) {
  if (!Use("ja_JP.eucJP") && !Use("ja_JP.EUC-JP")) GTEST_SKIP() << "no EUC-JP locale on this system";
  // 表 is C9 BD in EUC-JP; the Hangul syllable and the stray byte are not carried.
  EXPECT_EQ(FromUtf8("a\xE8\xA1\xA8\xED\x95\x9C" "b\xFF"), "a\xC9\xBD?b?");
}

TEST_F(LocaleTest, ProgramTextInCodePage932IsWrittenInTheLocalesCharacterSet) {
  const std::string header = "\x83\x74\x83\x40\x83\x43\x83\x8B\x88\xEA\x97\x97";  // ファイル一覧
  const std::string utf8 = "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\xE4\xB8\x80\xE8\xA6\xA7";
  ASSERT_TRUE(Use("C.UTF-8"));
  EXPECT_EQ(FromProgramText(header), utf8);
  ASSERT_TRUE(Use("C"));
  EXPECT_EQ(FromProgramText(header), utf8);
  // A lone lead byte is no character.
  EXPECT_EQ(FromProgramText("a\x83"), "a?");
  if (!Use("ja_JP.eucJP") && !Use("ja_JP.EUC-JP")) GTEST_SKIP() << "no EUC-JP locale on this system";
  EXPECT_EQ(FromProgramText("\x95\x5C"), "\xC9\xBD");  // 表
}

// ---------------------------------------------------------------------------
// Date and time settings

namespace {
using K = DateTimeToken;
struct Expected {
  K::Kind kind;
  int digits;
  std::string text;
};
void ExpectTokens(const std::vector<DateTimeToken>& tokens, const std::vector<Expected>& expected) {
  ASSERT_EQ(tokens.size(), expected.size());
  for (size_t i = 0; i < tokens.size(); ++i) {
    EXPECT_EQ(tokens[i].kind, expected[i].kind) << "token " << i;
    if (expected[i].kind == K::kLiteral) {
      EXPECT_EQ(tokens[i].text, expected[i].text) << "token " << i;
    } else if (expected[i].kind != K::kAmPm) {
      EXPECT_EQ(tokens[i].digits, expected[i].digits) << "token " << i;
    }
  }
}
}  // namespace

TEST_F(LocaleTest, DateTimeFormatOfTheCLocale) {
  ASSERT_TRUE(Use("C.UTF-8"));
  const DateTimeFormat f = LocaleDateTimeFormat();
  // The two-digit year of the locale is shown with four digits.
  ExpectTokens(f.date, {{K::kMonth, 2, ""}, {K::kLiteral, 0, "/"}, {K::kDay, 2, ""},
                        {K::kLiteral, 0, "/"}, {K::kYear, 4, ""}});
  ExpectTokens(f.time, {{K::kHour24, 2, ""}, {K::kLiteral, 0, ":"}, {K::kMinute, 2, ""},
                        {K::kLiteral, 0, ":"}, {K::kSecond, 2, ""}});
  EXPECT_EQ(f.amText, "AM");
  EXPECT_EQ(f.pmText, "PM");
}

TEST_F(LocaleTest, DateTimeFormatOfTheJapaneseLocale) {
  if (!Use("ja_JP.UTF-8")) GTEST_SKIP() << "no ja_JP.UTF-8 locale on this system";
  const DateTimeFormat f = LocaleDateTimeFormat();
  ExpectTokens(f.date, {{K::kYear, 4, ""}, {K::kLiteral, 0, "\xE5\xB9\xB4"},    // 年
                        {K::kMonth, 2, ""}, {K::kLiteral, 0, "\xE6\x9C\x88"},   // 月
                        {K::kDay, 2, ""}, {K::kLiteral, 0, "\xE6\x97\xA5"}});   // 日
  ExpectTokens(f.time, {{K::kHour24, 2, ""}, {K::kLiteral, 0, "\xE6\x99\x82"},  // 時
                        {K::kMinute, 2, ""}, {K::kLiteral, 0, "\xE5\x88\x86"},  // 分
                        {K::kSecond, 2, ""}, {K::kLiteral, 0, "\xE7\xA7\x92"}}); // 秒
  EXPECT_EQ(f.amText, "\xE5\x8D\x88\xE5\x89\x8D");  // 午前
}

TEST_F(LocaleTest, FormatsWithNamesOrErasAreRenderedByTheSystem) {
  CalendarTime friday;  // 2024-01-05 03:04:06, a Friday
  friday.year = 2024;
  friday.month = 1;
  friday.day = 5;
  friday.hour = 3;
  friday.minute = 4;
  friday.second = 6;
  const struct {
    const char* locale;
    const char* datePattern;
    const char* dateText;
  } cases[] = {
      {"nb_NO.UTF-8", "%d. %b %Y", "05. jan. 2024"},
      {"th_TH.UTF-8", "%d/%m/%Ey", "05/01/2567"},  // the Buddhist era's year
  };
  for (const auto& c : cases) {
    if (!Use(c.locale)) {
      ADD_FAILURE() << "no locale " << c.locale << " (scripts/install-deps.sh makes it)";
      continue;
    }
    const DateTimeFormat f = LocaleDateTimeFormat();
    ExpectTokens(f.date, {{K::kSystemDate, 0, ""}});
    EXPECT_EQ(f.date[0].text, c.datePattern) << c.locale;
    EXPECT_EQ(SystemDateText(f.date[0].text, friday), c.dateText) << c.locale;
  }
  // A time form with a zone: the zone's offset at that time.
  ASSERT_TRUE(Use("nb_NO.UTF-8"));
  const DateTimeFormat f = LocaleDateTimeFormat();
  ASSERT_EQ(f.time.size(), 1u);
  EXPECT_EQ(f.time[0].kind, K::kSystemTime);
  const char* zone = std::getenv("TZ");
  const std::string saved = zone ? zone : "";
  setenv("TZ", "Europe/Oslo", 1);
  tzset();
  const std::string winter = SystemTimeText(f.time[0].text, friday);
  friday.month = 7;
  const std::string summer = SystemTimeText(f.time[0].text, friday);
  if (zone)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  EXPECT_EQ(winter, "kl. 03.04 +0100");
  EXPECT_EQ(summer, "kl. 03.04 +0200");
}

// ---------------------------------------------------------------------------
// Local time

// Runs a test in the time zone JST-9 (no daylight saving time).
class FixedZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    hadZone_ = tz != nullptr;
    if (tz) savedZone_ = tz;
    setenv("TZ", "JST-9", 1);
    tzset();
  }
  void TearDown() override {
    if (hadZone_)
      setenv("TZ", savedZone_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool hadZone_ = false;
  std::string savedZone_;
};

TEST_F(FixedZoneTest, FileTimeTurnsIntoLocalCalendarFields) {
  CalendarTime c;
  ASSERT_TRUE(FileTimeToLocalCalendar(FileTimeOfTicks(kWriteTicks), c));
  EXPECT_EQ(c.year, 2021);
  EXPECT_EQ(c.month, 6);
  EXPECT_EQ(c.day, 15);
  EXPECT_EQ(c.hour, 19);
  EXPECT_EQ(c.minute, 20);
  EXPECT_EQ(c.second, 31);
  EXPECT_EQ(c.milliseconds, 123);

  // Tick zero is the first moment of 1601 in UTC.
  ASSERT_TRUE(FileTimeToLocalCalendar(FileTime{}, c));
  EXPECT_EQ(c.year, 1601);
  EXPECT_EQ(c.month, 1);
  EXPECT_EQ(c.day, 1);
  EXPECT_EQ(c.hour, 9);
}

// ---------------------------------------------------------------------------
// Folders

TEST(PosixFolderTest, AttributesAreExactAndLinksAreMarked) {
  testtree::TempDir dir;
  testtree::WriteFile(dir / "file");
  testtree::WriteFile(dir / ".dotfile");
  testtree::WriteFile(dir / "readonly");
  platformtest::MakeReadOnly(dir / "readonly");
  testtree::MakeDir(dir / "sub");
  ASSERT_EQ(symlink("sub", (dir / "to-folder").c_str()), 0);
  ASSERT_EQ(symlink("file", (dir / "to-file").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);

  const auto entries = ListFolder(dir.Path());
  const std::map<std::string, uint32_t> expected = {
      {"file", 0},
      {".dotfile", 0},  // no hidden bit is made up for a dot name
      {"readonly", kAttrReadOnly},
      {"sub", kAttrDirectory},
      {"to-folder", kAttrReparsePoint | kAttrDirectory},
      {"to-file", kAttrReparsePoint},
      {"dangling", kAttrReparsePoint},
  };
  ASSERT_EQ(entries.size(), expected.size());
  for (const auto& [name, attributes] : expected) {
    ASSERT_TRUE(entries.count(name)) << name;
    EXPECT_EQ(entries.at(name).attributes, attributes) << name;
  }
}

TEST(PosixFolderTest, EntriesRemovedDuringTheReadingAreSkipped) {
  testtree::TempDir dir;
  const int count = 50;
  for (int i = 0; i < count; ++i) testtree::WriteFile(dir / ("f" + std::to_string(i)));

  Folder folder;
  ASSERT_TRUE(folder.Open(dir.Path()).Ok());
  FolderEntry entry;
  ASSERT_TRUE(folder.Next(entry).Ok());
  for (int i = 0; i < count; ++i) unlink((dir / ("f" + std::to_string(i))).c_str());
  // The folder was read ahead; what is gone can no longer be reported.
  FolderStatus status;
  while ((status = folder.Next(entry)).Ok()) ADD_FAILURE() << entry.name;
  EXPECT_EQ(status.kind, FolderStatus::kEnd);
}

TEST(PosixFolderTest, AChildIsNeverReachedThroughALink) {
  // A link listed as such, and a folder replaced by a link after it was
  // listed: neither opens, and neither counts as a folder that failed.
  testtree::TempDir dir;
  testtree::MakeDir(dir / "real");
  testtree::MakeDir(dir / "swapped");
  ASSERT_EQ(symlink("real", (dir / "link").c_str()), 0);
  Folder parent;
  ASSERT_TRUE(parent.Open(dir.Path()).Ok());
  std::map<std::string, FolderEntry> entries;
  FolderEntry entry;
  while (parent.Next(entry).Ok()) entries.emplace(entry.name, entry);
  ASSERT_EQ(rename((dir / "swapped").c_str(), (dir / "moved").c_str()), 0);
  ASSERT_EQ(symlink("/", (dir / "swapped").c_str()), 0);

  for (const char* name : {"link", "swapped"}) {
    Folder child;
    EXPECT_EQ(child.OpenChild(parent, entries.at(name)).kind, FolderStatus::kGone) << name;
    EXPECT_FALSE(child.IsOpen());
  }
  Folder child;
  EXPECT_TRUE(child.OpenChild(parent, entries.at("real")).Ok());
}

TEST(PosixFolderTest, PathsLongerThanThePathLimitOpen) {
  testtree::TempDir dir;
  // Made from inside, as no path this long can be given to the system.
  const std::string name(200, 'n');
  const long pathMax = pathconf(dir.Path().c_str(), _PC_PATH_MAX);
  ASSERT_GT(pathMax, 0);
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  std::string path = dir.Path();
  while (path.size() <= size_t(pathMax) + 300) {
    ASSERT_EQ(mkdir(name.c_str(), 0755), 0);
    ASSERT_EQ(chdir(name.c_str()), 0);
    path += "/" + name;
  }
  testtree::WriteFile("bottom.txt");
  ASSERT_EQ(chdir("/"), 0);

  const auto entries = ListFolder(path);
  EXPECT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.count("bottom.txt"), 1u);
  Folder folder;
  FolderStatus status = folder.Open(path + "/missing");
  EXPECT_EQ(status.kind, FolderStatus::kGone);
}

// Child process: opens one folder per level with a soft descriptor limit
// far below their number; exits 0 when all of them opened.
[[noreturn]] void OpenNestedWithLowSoftLimit(const std::vector<std::string>& folders) {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) std::_Exit(2);
  rl.rlim_cur = 64;
  if (setrlimit(RLIMIT_NOFILE, &rl) != 0) std::_Exit(2);
  if (OpenFolderLimit() > 64) std::_Exit(4);  // the query alone raises nothing
  RaiseOpenFileLimit();
  const size_t limit = OpenFolderLimit();
  if (limit != 0 && limit < folders.size()) std::_Exit(3);
  std::vector<Folder> open(folders.size());
  for (size_t i = 0; i < folders.size(); ++i)
    if (!open[i].Open(folders[i]).Ok()) std::_Exit(1);
  std::_Exit(0);
}

TEST(PosixFolderTest, TheSoftDescriptorLimitIsRaisedToTheHardOne) {
  struct rlimit rl;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  const rlim_t levels = 300;
  if (rl.rlim_max < levels + 64) GTEST_SKIP() << "hard descriptor limit too low";
  testtree::TempDir dir;
  std::vector<std::string> folders;
  std::string path = dir.Path();
  for (rlim_t i = 0; i < levels; ++i) {
    path += "/d";
    testtree::MakeDir(path);
    folders.push_back(path);
  }
  // A fresh process, whose limit has not been raised yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(OpenNestedWithLowSoftLimit(folders), ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------
// Threads

#ifdef __linux__
// A process confined to some of the machine's processors (taskset, a
// container's cpuset) counts only those. Asked on a thread of its own, whose
// affinity is set alone.
TEST(LinuxThreadsTest, ProcessorsAreThoseTheProcessMayRunOn) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &all)) cpus.push_back(cpu);
  EXPECT_EQ(platform::ProcessorsAvailable(), cpus.size());
  for (const size_t count : {size_t(1), size_t(2)}) {
    if (cpus.size() < count) continue;
    unsigned seen = 0;
    std::thread([&] {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (size_t i = 0; i < count; ++i) CPU_SET(cpus[i], &some);
      if (sched_setaffinity(0, sizeof some, &some) == 0) seen = platform::ProcessorsAvailable();
    }).join();
    EXPECT_EQ(seen, count);
  }
}
#endif

// ---------------------------------------------------------------------------
// Replacing a file

// Child process: writes beyond a file-size limit; exits 0 when that raised
// FileError naming the file.
[[noreturn]] void WriteBeyondFileSizeLimit(const std::string& name) {
  struct rlimit limit;
  limit.rlim_cur = limit.rlim_max = 16;
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(2);
  try {
    WriteFileReplacing(name, std::string(100, 'x'));
  } catch (const FileError& e) {
    const std::string prefix = "Cannot create file \"" + name + "\". ";
    std::_Exit(std::string(e.what()).rfind(prefix, 0) == 0 ? 0 : 3);
  }
  std::_Exit(1);
}

TEST(PosixWriteFileReplacingTest, FileSizeLimitGivesAnErrorAndKeepsTheOldFile) {
  testtree::TempDir dir;
  const std::string name = dir / "FileList.csv";
  testtree::WriteFile(name, "old content\r\n");
  // Beyond the limit the system would kill the program unless SIGXFSZ is
  // ignored; the write must fail with EFBIG instead.
  EXPECT_EXIT(WriteBeyondFileSizeLimit(name), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(testtree::ReadFile(name), "old content\r\n");
  EXPECT_EQ(ListFolder(dir.Path()).size(), 1u) << "a temporary file was left behind";
}

TEST(PosixWriteFileReplacingTest, TargetThatIsAFolderIsLeftAndTheTemporaryFileRemoved) {
  testtree::TempDir dir;
  const std::string name = dir / "taken";
  testtree::MakeDir(name);
  EXPECT_THROW(WriteFileReplacing(name, "data"), FileError);
  const auto entries = ListFolder(dir.Path());
  EXPECT_EQ(entries.size(), 1u) << "a temporary file was left behind";
  EXPECT_TRUE(entries.at("taken").IsDirectory());
}

// Child process: with stop requests caught, as the program does, writes a
// diagnostic to a standard error whose reader has gone; exit 0 when the
// process lives on.
[[noreturn]] void DiagnosticToAClosedPipe() {
  CatchStopRequests();
  int fds[2];
  if (pipe(fds) != 0 || dup2(fds[1], STDERR_FILENO) < 0) std::_Exit(2);
  close(fds[0]);
  close(fds[1]);
  WriteDiagnostic("Fennory: cannot read folder \"x\": Permission denied");
  std::_Exit(0);
}

TEST(PosixDiagnosticTest, ADiagnosticToAClosedPipeIsLostAndTheRunGoesOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(DiagnosticToAClosedPipe(), ::testing::ExitedWithCode(0), "");
}

// A name that is a symbolic link (or a chain of them) stands for its target:
// the target gets the new data in its own folder, where nothing else is
// left, and the link stays as it was. A target that does not exist yet is
// made.
TEST(PosixWriteFileReplacingTest, ALinkedNameReplacesTheTargetAndTheLinkStays) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // link name, its text
    bool targetExists;
  };
  testtree::TempDir dir;
  const std::string target = dir / "lists/real.csv";
  const std::vector<Case> cases = {
      {"relative", {{"FileList.csv", "lists/real.csv"}}, true},
      {"absolute", {{"FileList.csv", target}}, true},
      {"chain", {{"FileList.csv", "hop.csv"}, {"hop.csv", "lists/real.csv"}}, true},
      {"dangling", {{"FileList.csv", "lists/real.csv"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testtree::MakeDir(dir / "lists");
    if (c.targetExists) {
      testtree::WriteFile(target, "old\r\n");
      ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    }
    for (const auto& [link, text] : c.links) ASSERT_EQ(symlink(text.c_str(), (dir / link).c_str()), 0);

    WriteFileReplacing(dir / "FileList.csv", "new\r\n");
    EXPECT_EQ(testtree::ReadFile(target), "new\r\n");
    for (const auto& [link, text] : c.links) {
      char buffer[4096];
      const ssize_t n = readlink((dir / link).c_str(), buffer, sizeof buffer);
      EXPECT_EQ(n > 0 ? std::string(buffer, size_t(n)) : std::string(), text) << link << " is no longer the link";
    }
    EXPECT_EQ(ListFolder(dir / "lists").size(), 1u) << "something was left beside the target";
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    if (c.targetExists) {
      EXPECT_EQ(st.st_mode & 07777, mode_t(0640));
    }
    for (const auto& [link, text] : c.links) unlink((dir / link).c_str());
    testtree::RemoveTree(dir / "lists");
  }
}

// A chain of links that never ends is an error that changes nothing.
TEST(PosixWriteFileReplacingTest, ALoopOfLinksIsAnErrorThatChangesNothing) {
  testtree::TempDir dir;
  ASSERT_EQ(symlink("b", (dir / "a").c_str()), 0);
  ASSERT_EQ(symlink("a", (dir / "b").c_str()), 0);
  EXPECT_THROW(WriteFileReplacing(dir / "a", "new\r\n"), FileError);
  const auto entries = ListFolder(dir.Path());
  EXPECT_EQ(entries.size(), 2u);
}

// What is written in place is opened through the name, its links followed,
// and only when it is still the file that was looked at: a link made to lead
// elsewhere between the look and the opening opens nothing, and neither
// file changes.
TEST(PosixReplacementTest, AFileOpenedInPlaceIsTheOneLookedAt) {
  testtree::TempDir dir;
  const std::string name = dir / "FileList.csv";
  testtree::WriteFile(dir / "a.csv", "a\r\n");
  testtree::WriteFile(dir / "b.csv", "b\r\n");
  ASSERT_EQ(symlink("a.csv", name.c_str()), 0);
  FileFacts looked;
  ASSERT_EQ(InspectFile(dir / "a.csv", looked), 0);
  ASSERT_EQ(looked.kind, FileKind::kRegular);

  ReplacementFile file;
  ASSERT_EQ(OpenInPlace(name, looked, file), 0) << "the file looked at, unchanged";
  EXPECT_EQ(CloseInPlace(file), 0);

  ASSERT_EQ(unlink(name.c_str()), 0);
  ASSERT_EQ(symlink("b.csv", name.c_str()), 0);
  EXPECT_EQ(OpenInPlace(name, looked, file), kChangedMeanwhileError);
  EXPECT_EQ(file.handle, -1);
  EXPECT_EQ(testtree::ReadFile(dir / "a.csv"), "a\r\n");
  EXPECT_EQ(testtree::ReadFile(dir / "b.csv"), "b\r\n");
}

TEST(PosixReplacementTest, NamelessFileHasNoNameUntilItIsCommitted) {
  testtree::TempDir dir;
  const std::string name = dir / "FileList.csv";
  ReplacementFile file;
  ASSERT_EQ(CreateReplacement(name, name + ".named.tmp", file), 0);
  const bool nameless = file.tempName.empty();
  EXPECT_EQ(ListFolder(dir.Path()).size(), nameless ? 0u : 1u);
  EXPECT_EQ(WriteReplacement(file, "list\r\n", 6), 0);
  EXPECT_EQ(FlushReplacement(file), 0);
  EXPECT_EQ(CommitReplacement(file, name + ".named.tmp", name), 0);
  DiscardReplacement(file);  // nothing left to discard
  EXPECT_EQ(testtree::ReadFile(name), "list\r\n");
  EXPECT_EQ(ListFolder(dir.Path()).size(), 1u);
  if (!nameless) GTEST_SKIP() << "this file system has no nameless files";
}

// ---------------------------------------------------------------------------
// No window system

TEST(PosixWindowTest, WindowsDoNotExist) {
  WindowStyle style;
  style.clientWidth = 303;
  style.clientHeight = 28;
  const uintptr_t window = CreateTopWindow(style);
  EXPECT_EQ(window, 0u);
  ShowTopWindow(window);
  DestroyTopWindow(window);
}
