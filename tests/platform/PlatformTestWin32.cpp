// Behaviour of the platform seam over Win32, run under Wine in the Japanese
// locale (ANSI code page 932).
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "platform/DateFormat.h"
#include "platform/Desktop.h"
#include "platform/FileReplacing.h"
#include "platform/Folder.h"
#include "platform/ProgramTexts.h"
#include "platform/Resources.h"
#include "platform/Text.h"
#include "platform/Time.h"
#include "platform/detail/FileReplacingSystem.h"
#include "platform/detail/LinksWin32.h"
#include "platform/detail/WideTextWin32.h"
#include "tests/platform/PlatformTestHooks.h"
#include "tests/platform/UnixSide.h"
#include "tests/support/TestTree.h"

using namespace platform;
using platformtest::NamesIn;

namespace platformtest {
void MakeReadOnly(const std::string& path) {
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY)) << path;
}
}  // namespace platformtest

namespace {

std::string Upper(std::string s) {
  UpperCaseInPlace(&s[0], s.size());
  return s;
}

// Takes a quit request off this thread's queue; true when there was one.
bool TakeQuit() {
  MSG msg;
  return PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
}

}  // namespace

// ---------------------------------------------------------------------------
// Code page 932

TEST(CodePageTest, AnsiCodePageIs932) {
  ASSERT_EQ(GetACP(), 932u)
      << "The Japanese locale is missing: run the tests under Wine with LC_ALL=ja_JP.UTF-8 "
         "(the ja_JP.UTF-8 locale must be generated on the host).";
}

TEST(CodePageTest, CharSizeTakesLeadAndTrailByteTogether) {
  ASSERT_EQ(GetACP(), 932u);
  const struct {
    std::string text;
    size_t n;
    size_t size;
  } cases[] = {
      {"\x95\x5C", 2, 2},      // 表, whose trail byte is a backslash
      {"a", 1, 1},
      {"\xB1", 1, 1},          // half-width katakana: one byte
      {"\x95\x5C", 1, 1},      // a lead byte at the end of the text
      {std::string("\x95\0", 2), 2, 1},  // a lead byte before the terminating zero
  };
  for (const auto& c : cases)
    EXPECT_EQ(CharSize(c.text.data(), c.n), c.size) << ::testing::PrintToString(c.text);
}

TEST(CodePageTest, EscapedTextKeepsDoubleByteCharactersAndEscapesTheRest) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"\x95\x5C\x83\x74", "\x95\x5C\x83\x74"},  // 表フ: a trail byte 0x5C is no backslash
      {"\xB1", "\xB1"},                          // a half-width katakana
      {"\x81\x1B[2J", "\\201\\033[2J"},          // a lead byte swallows no ESC
      {"\x81", "\\201"},                          // a lead byte at the end
      {"\x80", "\\200"},                          // U+0080 in the system's table, or no character
      {"a\\b\x1b", "a\\b\\033"},                 // the separator stands as it is
  };
  for (const auto& c : cases) EXPECT_EQ(EscapedText(c.in), c.out) << ::testing::PrintToString(c.in);
}

TEST(CodePageTest, UpperCaseConvertsFullWidthLettersAndLeavesTrailBytes) {
  ASSERT_EQ(GetACP(), 932u);
  const struct {
    std::string in, out;
  } cases[] = {
      {"readme.txt", "README.TXT"},
      {"\x82\x81", "\x82\x60"},                // ａ -> Ａ
      {"\x95\x5C", "\x95\x5C"},                // 表
      {"\x8B\x61z", "\x8B\x61Z"},              // trail byte 'a' is no letter
      {"a\x95\x5C" "b\x82\x81", "A\x95\x5C" "B\x82\x60"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Upper(c.in), c.out) << ::testing::PrintToString(c.in);
}

TEST(CodePageTest, FromUtf8GivesCodePage932) {
  ASSERT_EQ(GetACP(), 932u);
  // ファイル一覧
  EXPECT_EQ(FromUtf8("\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\xE4\xB8\x80\xE8\xA6\xA7"),
            "\x83\x74\x83\x40\x83\x43\x83\x8B\x88\xEA\x97\x97");
  // A Hangul syllable is not in the code page.
  EXPECT_EQ(FromUtf8("a\xED\x95\x9C" "b"), "a?b");
  EXPECT_EQ(FromUtf8(""), "");
}

TEST(CodePageTest, ProgramTextKeepsItsBytes) {
  ASSERT_EQ(GetACP(), 932u);
  const std::string header = "\x83\x74\x83\x40\x83\x43\x83\x8B\x88\xEA\x97\x97";  // ファイル一覧
  EXPECT_EQ(FromProgramText(header), header);
  EXPECT_EQ(FromProgramText("a\x83"), "a\x83");
}

TEST(CodePageTest, ProgramTextsAreJapaneseWithTheirArgumentsAsGiven) {
  ASSERT_EQ(GetACP(), 932u);
  // ファイル "FileList.csv" を作成できません。 then the reason; an argument's
  // own "%2" is not read as a pattern.
  EXPECT_EQ(ProgramText(kCannotCreateFile, {"FileList.csv", "%2 %1"}),
            "\x83\x74\x83\x40\x83\x43\x83\x8B \"FileList.csv\" \x82\xF0\x8D\xEC\x90\xAC\x82\xC5\x82\xAB"
            "\x82\xDC\x82\xB9\x82\xF1\x81\x42%2 %1");
  EXPECT_EQ(ProgramText(kFullStop), "\x81\x42");  // 。
  EXPECT_EQ(ProgramText(kFilesCounted, {"1,234"}), "1,234 \x8C\xC2\x82\xCC\x83\x74\x83\x40\x83\x43\x83\x8B");
  const struct {
    std::string text;
    bool stop;
  } cases[] = {
      {"denied.", true},
      {"\x8B\x91\x94\xDB\x81\x42", true},   // 拒否。
      {"\x8B\x91\x94\xDB\x81\x44", true},   // 拒否．
      {"\x8B\x91\x94\xDB", false},           // 拒否
      {"\x81", false},                         // a lead byte alone
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(EndsWithFullStop(c.text), c.stop) << ::testing::PrintToString(c.text);
}

// ---------------------------------------------------------------------------
// Code page 65001, the ANSI code page of a Windows set to use UTF-8: run by
// the CTest test platform_test_utf8_code_page, skipped under any other.

class Utf8CodePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (GetACP() != CP_UTF8) GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 65001";
  }
};

TEST_F(Utf8CodePageTest, CharactersAreWholeWellFormedSequences) {
  const struct {
    std::string text;
    size_t valid, size;
  } cases[] = {
      {"a", 1, 1},
      {"\xE8\xA1\xA8\\", 3, 3},      // 表, then a backslash
      {"\xF0\x9F\x98\x80", 4, 4},     // U+1F600, beyond the 16-bit range
      {"\xE8\xA1", 0, 1},               // cut short
      {"\xE8\xA1" "a", 0, 1},           // a trail byte missing
      {"\xC0\xAF", 0, 1},               // an overlong '/'
      {"\xED\xA0\x80", 0, 1},          // a surrogate
      {"\xF4\x90\x80\x80", 0, 1},     // beyond U+10FFFF
      {"\x80", 0, 1},                   // a trail byte alone
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidCharSize(c.text.data(), c.text.size()), c.valid) << ::testing::PrintToString(c.text);
    EXPECT_EQ(CharSize(c.text.data(), c.text.size()), c.size) << ::testing::PrintToString(c.text);
  }
  char32_t code = 0;
  EXPECT_EQ(DecodeChar("\xF0\x9F\x98\x80", 4, code), 4u);
  EXPECT_EQ(code, char32_t(0x1F600));
  EXPECT_EQ(NameStart("C:\\\xE8\xA1\xA8\\a.txt"), 7u);
}

TEST_F(Utf8CodePageTest, EscapedTextKeepsCharactersAndEscapesBrokenBytes) {
  // 写真, U+009B (a C1 control), then a character cut short.
  EXPECT_EQ(EscapedText("\xE5\x86\x99\xE7\x9C\x9F\xC2\x9B" "x\xE8\xA1"),
            "\xE5\x86\x99\xE7\x9C\x9F\\302\\233x\\350\\241");
}

TEST_F(Utf8CodePageTest, UpperCaseTakesTheLengthOfEachUpperCase) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"\xC9\x90" "b.txt", "\xE2\xB1\xAF" "B.TXT"},  // ɐ (2 bytes) -> Ɐ (3)
      {"\xE2\xB1\xA5.txt", "\xC8\xBA.TXT"},          // ⱥ (3) -> Ⱥ (2)
      {"\xEF\xBD\x81", "\xEF\xBC\xA1"},              // ａ -> Ａ
      {"\xE8\xA1\xA8z", "\xE8\xA1\xA8Z"},            // 表 has no case
      {"a\xE8\xA1" "b", "A\xE8\xA1" "B"},            // bytes of no character stay
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UpperCase(c.in), c.out) << ::testing::PrintToString(c.in);
  // In place, a character whose upper case has another length stays.
  std::string inPlace = "\xC9\x90" "b\xEF\xBD\x81";
  UpperCaseInPlace(&inPlace[0], inPlace.size());
  EXPECT_EQ(inPlace, "\xC9\x90" "B\xEF\xBC\xA1");
}

TEST_F(Utf8CodePageTest, ProgramTextsAreJapaneseInUtf8WithOneStop) {
  EXPECT_EQ(ProgramText(kFullStop), "\xE3\x80\x82");  // 。
  EXPECT_TRUE(EndsWithFullStop("\xE6\x8B\x92\xE5\x90\xA6\xE3\x80\x82"));  // 拒否。
  EXPECT_FALSE(EndsWithFullStop("\xE6\x8B\x92\xE5\x90\xA6"));               // 拒否
}

TEST_F(Utf8CodePageTest, ProgramTextAndNamesAreUtf8) {
  EXPECT_EQ(FromProgramText("\x83\x74\x83\x40\x83\x43\x83\x8B\x88\xEA\x97\x97"),
            "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\xE4\xB8\x80\xE8\xA6\xA7");  // ファイル一覧
  // Code page 932 bytes that name no character stay as they are.
  EXPECT_EQ(FromProgramText("a\x83"), "a\x83");
  // A Hangul syllable, which code page 932 lacks, is carried whole.
  EXPECT_EQ(FromUtf8("a\xED\x95\x9C" "b"), "a\xED\x95\x9C" "b");
  std::string text;
  EXPECT_TRUE(detail::AnsiFromWide(L"a\xD55C", text));
  EXPECT_EQ(text, "a\xED\x95\x9C");
  // An unpaired surrogate is the one thing UTF-8 lacks.
  EXPECT_FALSE(detail::AnsiFromWide(std::wstring(L"a\xD800"), text));
  const wchar_t unpaired[] = {L'a', wchar_t(0xD800), L'b', wchar_t(0xD83D), wchar_t(0xDE00)};
  EXPECT_TRUE(detail::AnsiFromWideOrQuestionMarks(unpaired, 5, text));
  EXPECT_EQ(text, "a?b\xF0\x9F\x98\x80");
}

TEST(CodePageTest, JapaneseDateFormatIsYearMonthDay) {
  ASSERT_EQ(GetACP(), 932u);
  using K = DateTimeToken;
  const DateTimeFormat f = LocaleDateTimeFormat();
  // Windows says yyyy/MM/dd, Wine 8 yyyy/M/d: month and day digits follow the
  // pattern of the locale.
  char pattern[80] = {};
  ASSERT_GT(GetLocaleInfoA(GetThreadLocale(), LOCALE_SSHORTDATE, pattern, sizeof pattern), 0);
  const std::string shortDate = pattern;
  ASSERT_EQ(f.date.size(), 5u) << shortDate;
  EXPECT_EQ(f.date[0].kind, K::kYear);
  EXPECT_EQ(f.date[0].digits, 4);
  EXPECT_EQ(f.date[1].kind, K::kLiteral);
  EXPECT_EQ(f.date[1].text, "/");
  EXPECT_EQ(f.date[2].kind, K::kMonth);
  EXPECT_EQ(f.date[2].digits, shortDate.find("MM") != std::string::npos ? 2 : 1) << shortDate;
  EXPECT_EQ(f.date[3].text, "/");
  EXPECT_EQ(f.date[4].kind, K::kDay);
  EXPECT_EQ(f.date[4].digits, shortDate.find("dd") != std::string::npos ? 2 : 1) << shortDate;

  // Hour, separator, minute, separator, second on the 24-hour clock.
  ASSERT_EQ(f.time.size(), 5u);
  EXPECT_EQ(f.time[0].kind, K::kHour24);
  EXPECT_EQ(f.time[1].text, ":");
  EXPECT_EQ(f.time[2].kind, K::kMinute);
  EXPECT_EQ(f.time[3].text, ":");
  EXPECT_EQ(f.time[4].kind, K::kSecond);
}

// The user's short date pattern set to each pattern in turn, put back
// afterwards.
class ShortDatePatternTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char buf[80] = {};
    ASSERT_GT(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE, buf, sizeof buf), 0);
    saved_ = buf;
  }
  void TearDown() override { SetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE, saved_.c_str()); }
  void Use(const std::string& pattern) {
    ASSERT_TRUE(SetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE, pattern.c_str()));
  }

 private:
  std::string saved_;
};

TEST_F(ShortDatePatternTest, NamesAndErasAreRenderedByTheSystem) {
  ASSERT_EQ(GetACP(), 932u);
  using K = DateTimeToken;
  CalendarTime friday;  // 2024-01-05, a Friday
  friday.year = 2024;
  friday.month = 1;
  friday.day = 5;
  const struct {
    const char* pattern;
    const char* text;  // code page 932
  } cases[] = {
      {"yyyy/MM/dd (ddd)", "2024/01/05 (\x8B\xE0)"},                       // (金)
      {"yyyy/MM/dd dddd", "2024/01/05 \x8B\xE0\x97\x6A\x93\xFA"},        // 金曜日
      {"dd-MMM-yyyy", "05-1\x8C\x8E-2024"},                               // 1月
      {"g yyyy/M/d", "\x90\xBC\x97\xEF 2024/1/5"},                        // 西暦
      {"'Date:' d MMMM yyyy", "Date: 5 1\x8C\x8E 2024"},
  };
  for (const auto& c : cases) {
    Use(c.pattern);
    const DateTimeFormat f = LocaleDateTimeFormat();
    ASSERT_EQ(f.date.size(), 1u) << c.pattern;
    EXPECT_EQ(f.date[0].kind, K::kSystemDate) << c.pattern;
    EXPECT_EQ(SystemDateText(f.date[0].text, friday), c.text) << c.pattern;
  }
  // Digits, quoted text and other literals stay tokens.
  Use("yyyy'\x94\x4E'M'\x8C\x8E'd'\x93\xFA'");  // yyyy年M月d日
  const DateTimeFormat digits = LocaleDateTimeFormat();
  ASSERT_EQ(digits.date.size(), 6u);
  EXPECT_EQ(digits.date[0].kind, K::kYear);
  EXPECT_EQ(digits.date[1].text, "\x94\x4E");
}

// ---------------------------------------------------------------------------
// Time

TEST(Win32TimeTest, TimesFrom2To63TicksOnHaveNoCalendarFields) {
  // The local conversion would wrap them around to 1601 in zones east of UTC.
  CalendarTime c;
  EXPECT_FALSE(FileTimeToLocalCalendar(FileTimeOfTicks(~0ULL), c));
  EXPECT_FALSE(FileTimeToLocalCalendar(FileTimeOfTicks(1ULL << 63), c));
}

// ---------------------------------------------------------------------------
// Replacing a file

TEST(Win32WriteFileReplacingTest, TargetHeldOpenWithoutSharingIsLeftAsItWas) {
  testtree::TempDir dir;
  const std::string name = dir / "FileList.csv";
  testtree::WriteFile(name, "old\r\n");
  const HANDLE held =
      CreateFileA(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::string message;
  try {
    WriteFileReplacing(name, "new\r\n");
  } catch (const FileError& e) {
    message = e.what();
  }
  CloseHandle(held);

  const std::string prefix = ProgramText(kCannotCreateFile, {name, ""});  // the file named, then why
  ASSERT_FALSE(message.empty()) << "the file was replaced while held open";
  EXPECT_EQ(message.substr(0, prefix.size()), prefix);
  ASSERT_GT(message.size(), prefix.size()) << "the cause is missing";
  EXPECT_NE(message.back(), '\n');
  EXPECT_NE(message.back(), '.');
  EXPECT_EQ(testtree::ReadFile(name), "old\r\n");
  EXPECT_EQ(NamesIn(dir.Path()), (std::set<std::string>{"FileList.csv"}));
}

namespace {

// The access rules of a file as the system tells them (SDDL, control flags
// included).
std::string DaclTextOf(const std::string& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            nullptr, nullptr, &sd) != ERROR_SUCCESS)
    return "(none)";
  char* text = nullptr;
  std::string result = "(none)";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorA(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                           &text, nullptr)) {
    result = text;
    LocalFree(text);
  }
  LocalFree(sd);
  return result;
}

// The SID of the user running the tests, as SDDL writes it.
std::string UserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::string();
  char buffer[256];
  DWORD size = 0;
  std::string result;
  char* text = nullptr;
  if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
      ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
    result = text;
    LocalFree(text);
  }
  CloseHandle(token);
  return result;
}

}  // namespace

// The new file keeps the old one's access rules, whether the folder gives
// them to a new file or not, and its attributes.
TEST(Win32WriteFileReplacingTest, NewFileKeepsTheAccessRulesAndAttributesOfTheOld) {
  const std::string user = UserSid();
  ASSERT_FALSE(user.empty());
  const struct {
    const char* what;
    std::string rules;  // SDDL of the old file; empty: those of the folder
    DWORD attributes;   // set on the old file besides
  } cases[] = {
      {"the folder's rules", "", 0},
      {"the user alone", "D:P(A;;FA;;;" + user + ")", 0},
      {"the user, and everyone reading", "D:P(A;;FA;;;" + user + ")(A;;FR;;;WD)", 0},
      {"hidden", "", FILE_ATTRIBUTE_HIDDEN},
  };
  for (const auto& c : cases) {
    testtree::TempDir dir;
    const std::string name = dir / "FileList.csv";
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!c.rules.empty()) {
      ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(c.rules.c_str(), SDDL_REVISION_1, &sd,
                                                                       nullptr))
          << c.what;
    }
    SECURITY_ATTRIBUTES sa = {sizeof sa, sd, FALSE};
    const HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, sd ? &sa : nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | c.attributes, nullptr);
    if (sd) LocalFree(sd);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.what;
    CloseHandle(h);
    const std::string oldRules = DaclTextOf(name);
    const DWORD oldAttributes = GetFileAttributesA(name.c_str());
    ASSERT_NE(oldAttributes, INVALID_FILE_ATTRIBUTES) << c.what;
    if ((oldAttributes & c.attributes) != c.attributes) continue;  // the file system keeps no such mark

    WriteFileReplacing(name, "new\r\n");
    EXPECT_EQ(testtree::ReadFile(name), "new\r\n") << c.what;
    EXPECT_EQ(DaclTextOf(name), oldRules) << c.what;
    EXPECT_EQ(GetFileAttributesA(name.c_str()) & c.attributes, c.attributes) << c.what;
    EXPECT_EQ(NamesIn(dir.Path()), (std::set<std::string>{"FileList.csv"})) << c.what;
  }
}

// A read-only old file is not replaced, as a file made anew over it would
// not be: the save fails and the old file stays as it was, alone.
TEST(Win32WriteFileReplacingTest, ReadOnlyTargetIsRefusedAndLeftAsItWas) {
  testtree::TempDir dir;
  const std::string name = dir / "FileList.csv";
  testtree::WriteFile(name, "old\r\n");
  platformtest::MakeReadOnly(name);
  std::string message;
  try {
    WriteFileReplacing(name, "new\r\n");
  } catch (const FileError& e) {
    message = e.what();
  }
  const DWORD attributes = GetFileAttributesA(name.c_str());
  SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_NORMAL);

  const std::string prefix = ProgramText(kCannotCreateFile, {name, ""});  // the file named, then why
  ASSERT_FALSE(message.empty()) << "a read-only file was replaced";
  EXPECT_EQ(message.substr(0, prefix.size()), prefix);
  EXPECT_GT(message.size(), prefix.size()) << "the cause is missing";
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(testtree::ReadFile(name), "old\r\n");
  EXPECT_EQ(NamesIn(dir.Path()), (std::set<std::string>{"FileList.csv"}));
}

TEST(Win32WriteFileReplacingTest, ProcessEndedDuringTheSaveLeavesNothingBehind) {
  testtree::TempDir dir;
  const std::string name = dir / "FileList.csv";
  const std::string temp = name + ".child.tmp";
  const std::string ready = dir / "ready";
  testtree::WriteFile(name, "old\r\n");
  const std::string program = ProgramFilePath();
  const std::string child = program.substr(0, NameStart(program)) + "ReplacementChild.exe";
  std::string command = "\"" + child + "\" \"" + name + "\" \"" + temp + "\" \"" + ready + "\"";
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(CreateProcessA(child.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &si, &pi))
      << child;
  bool started = false;
  for (int i = 0; i < 600 && !started; ++i) {
    started = testtree::Exists(ready);
    if (!started && WaitForSingleObject(pi.hProcess, 50) == WAIT_OBJECT_0) break;
  }
  TerminateProcess(pi.hProcess, 9);
  WaitForSingleObject(pi.hProcess, 30000);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  ASSERT_TRUE(started) << "the child ended with " << code;
  // The file of the ended process goes with its handle.
  std::set<std::string> names;
  for (int i = 0; i < 100; ++i) {
    names = NamesIn(dir.Path());
    if (!names.count("FileList.csv.child.tmp")) break;
    Sleep(50);
  }
  EXPECT_EQ(names, (std::set<std::string>{"FileList.csv", "ready"}));
  EXPECT_EQ(testtree::ReadFile(name), "old\r\n");
}

namespace {

// Runs the replacement child with `args` and waits for it (two minutes at
// most): its exit status, or -1 when it could not be started.
int RunChild(const std::string& args) {
  const std::string program = ProgramFilePath();
  const std::string child = program.substr(0, NameStart(program)) + "ReplacementChild.exe";
  std::string command = "\"" + child + "\" " + args;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(child.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return -1;
  if (WaitForSingleObject(pi.hProcess, 120000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 9);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return int(code);
}

}  // namespace

// A close of the window while the save waits for a target another program
// holds ends the wait: the save is stopped, though the target is let go
// within the wait, and the old file stays as it was, alone.
TEST(Win32WriteFileReplacingTest, StopWhileTheTargetIsHeldKeepsTheOldFile) {
  testtree::TempDir dir;
  const std::string name = dir / "FileList.csv";
  testtree::WriteFile(name, "old\r\n");
  const int status = RunChild("--stop-while-held \"" + name + "\"");
  if (status == 77) GTEST_SKIP() << "no display: windows cannot be created";
  EXPECT_EQ(status, 0) << (status == 1 ? "the close was not seen: the save went on" : "the child failed");
  EXPECT_EQ(testtree::ReadFile(name), "old\r\n");
  EXPECT_EQ(NamesIn(dir.Path()), (std::set<std::string>{"FileList.csv"}));
}

// The file put in place is the one written, never another that took its
// name before the commit: another program cannot move the new file away
// (it is shared with none), and a file swapped in by a way round the
// sharing (the POSIX side, under Wine) refuses the commit.
TEST(Win32WriteFileReplacingTest, TheFileCommittedIsTheOneWritten) {
  const struct {
    const char* how;
    bool posixSide;
  } swaps[] = {{"moved by another program", false}, {"moved from the POSIX side", true}};
  for (const auto& swap : swaps) {
    SCOPED_TRACE(swap.how);
    if (swap.posixSide && !unixside::Available()) continue;
    testtree::TempDir dir;
    const std::string name = dir / "FileList.csv";
    const std::string temp = name + ".test.tmp";
    testtree::WriteFile(name, "old\r\n");
    ReplacementFile file;
    ASSERT_EQ(CreateReplacement(name, temp, file), 0);
    ASSERT_EQ(WriteReplacement(file, "new\r\n", 5), 0);
    ASSERT_EQ(FlushReplacement(file), 0);
    if (swap.posixSide) {
      unixside::SwapFile(temp, dir / "moved.tmp", "planted\r\n");
    } else if (MoveFileExA(temp.c_str(), (dir / "moved.tmp").c_str(), 0)) {
      testtree::WriteFile(temp, "planted\r\n");
    }
    const int error = CommitReplacement(file, temp, name);
    DiscardReplacement(file);
    const std::string now = testtree::ReadFile(name);
    EXPECT_NE(now, "planted\r\n") << "another file was put in place";
    if (error == 0) {
      EXPECT_EQ(now, "new\r\n");
    } else {
      EXPECT_EQ(error, kChangedMeanwhileError);
      EXPECT_EQ(now, "old\r\n");
    }
    EXPECT_EQ(swap.posixSide, error != 0) << "commit: " << error;
  }
}

// ---------------------------------------------------------------------------
// Symbolic links

namespace {

// The reparse data of a symbolic link as the system gives it: `name` as both
// its substitute and its print name.
std::string LinkData(const std::wstring& name, uint32_t flags, uint32_t tag = IO_REPARSE_TAG_SYMLINK) {
  const uint16_t bytes = uint16_t(name.size() * sizeof(wchar_t));
  std::string data(20 + 2 * size_t(bytes), '\0');
  const uint16_t fields[] = {uint16_t(12 + 2 * bytes), 0, 0, bytes, bytes, bytes};
  std::memcpy(&data[0], &tag, 4);
  std::memcpy(&data[4], fields, sizeof fields);
  std::memcpy(&data[16], &flags, 4);
  std::memcpy(&data[20], name.data(), bytes);
  std::memcpy(&data[20 + bytes], name.data(), bytes);
  return data;
}

// `data` with the 16-bit field at `at` set to `value`.
std::string Patched(std::string data, size_t at, uint16_t value) {
  std::memcpy(&data[at], &value, 2);
  return data;
}

}  // namespace

// Windows itself keeps a link in its reparse data (Wine shows none): the
// name it leads to comes in the form the Win32 calls take, relative or not
// as flagged; data that does not hold together is refused, never read
// beyond its end.
TEST(Win32SymbolicLinkTest, ReparseDataGivesTheNameTheLinkLeadsTo) {
  const struct {
    const char* what;
    std::string data;
    const wchar_t* text;  // null: refused
    bool relative;
  } cases[] = {
      {"a drive", LinkData(L"\\??\\C:\\lists\\real.csv", 0), L"C:\\lists\\real.csv", false},
      {"a share", LinkData(L"\\??\\UNC\\host\\share\\real.csv", 0), L"\\\\host\\share\\real.csv", false},
      {"a volume", LinkData(L"\\??\\Volume{1}\\real.csv", 0), L"\\\\?\\Volume{1}\\real.csv", false},
      {"a device", LinkData(L"\\Device\\Disk1\\real.csv", 0), L"\\\\?\\GLOBALROOT\\Device\\Disk1\\real.csv", false},
      {"relative", LinkData(L"..\\lists\\real.csv", 1), L"..\\lists\\real.csv", true},
      {"from the root", LinkData(L"\\lists\\real.csv", 1), L"\\lists\\real.csv", true},
      {"a mount point", LinkData(L"\\??\\C:\\lists", 0, IO_REPARSE_TAG_MOUNT_POINT), nullptr, false},
      {"absolute, no system name", LinkData(L"C:\\lists\\real.csv", 0), nullptr, false},
      {"an empty name", LinkData(L"", 1), nullptr, false},
      {"a zero in the name", LinkData(std::wstring(L"a\0b", 3), 1), nullptr, false},
      {"cut short", LinkData(L"..\\real.csv", 1).substr(0, 30), nullptr, false},
      {"the name beyond the data", Patched(LinkData(L"real.csv", 1), 8, 40), nullptr, false},
      {"an odd length", Patched(LinkData(L"real.csv", 1), 10, 15), nullptr, false},
      {"a header alone", std::string(8, '\0'), nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::wstring text = L"left over";
    bool relative = !c.relative;
    // The data alone, in a buffer of its own size.
    const std::vector<unsigned char> data(c.data.begin(), c.data.end());
    const bool ok = detail::SymbolicLinkTarget(data.data(), data.size(), text, relative);
    ASSERT_EQ(ok, c.text != nullptr);
    if (!ok) continue;
    EXPECT_TRUE(text == c.text) << std::string(text.begin(), text.end());
    EXPECT_EQ(relative, c.relative);
  }
}

namespace {

// The reparse data of a mount point whose substitute name is `name` (with an
// empty print name), as the system gives it.
std::string MountData(const std::wstring& name) {
  const uint16_t bytes = uint16_t(name.size() * sizeof(wchar_t));
  const uint16_t buffer = uint16_t(bytes + 2 * sizeof(wchar_t));  // both names end with a zero
  std::string data(16 + size_t(buffer), '\0');
  const uint32_t tag = IO_REPARSE_TAG_MOUNT_POINT;
  const uint16_t fields[] = {uint16_t(8 + buffer), 0, 0, bytes, uint16_t(bytes + 2), 0};
  std::memcpy(&data[0], &tag, 4);
  std::memcpy(&data[4], fields, sizeof fields);
  std::memcpy(&data[16], name.data(), bytes);
  return data;
}

}  // namespace

// Windows: a mount point that names a volume is a mounted volume, which the
// walk enters; one that names a folder is a junction, a link. Data that
// does not hold together is refused, never read beyond its end.
TEST(Win32MountPointTest, ReparseDataNamesAMountedVolumeAndNoJunction) {
  const std::wstring volume = L"\\??\\Volume{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}\\";
  std::string symlink = MountData(volume);
  const uint32_t symlinkTag = IO_REPARSE_TAG_SYMLINK;
  std::memcpy(&symlink[0], &symlinkTag, 4);
  const struct {
    const char* what;
    std::string data;
    bool mounted;
  } cases[] = {
      {"a volume", MountData(volume), true},
      {"a junction", MountData(L"\\??\\C:\\data"), false},
      {"a folder of a volume", MountData(volume + L"data"), false},
      {"a volume without its separator", MountData(volume.substr(0, volume.size() - 1)), false},
      {"no GUID", MountData(L"\\??\\Volume{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8fz}\\"), false},
      {"another tag", symlink, false},
      {"cut short", MountData(volume).substr(0, 40), false},
      {"the name beyond the data", Patched(MountData(volume), 10, 400), false},
      {"an odd length", Patched(MountData(volume), 10, 97), false},
      {"a header alone", MountData(volume).substr(0, 8), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<unsigned char> data(c.data.begin(), c.data.end());
    std::wstring named = L"left over";
    ASSERT_EQ(detail::MountedVolumeTarget(data.data(), data.size(), named), c.mounted);
    EXPECT_TRUE(named == (c.mounted ? volume : std::wstring()));
  }
}

// Under Wine, over POSIX symbolic links: a name that is a link (or a chain
// of them) stands for its target, which gets the new data in its own
// folder, where nothing else is left; the links stay as they were. A target
// that does not exist yet is made.
TEST(Win32WriteFileReplacingTest, ALinkedNameReplacesTheTargetAndTheLinkStays) {
  if (!unixside::Available()) GTEST_SKIP() << "POSIX symbolic links are made from the POSIX side";
  testtree::TempDir dir;
  testtree::MakeDir(dir / "lists");
  const std::string target = dir / "lists/real.csv";
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // link name, its text
    bool targetExists;
  } cases[] = {
      {"relative", {{"FileList.csv", "lists/real.csv"}}, true},
      {"absolute", {{"FileList.csv", unixside::PosixPath(target)}}, true},
      {"chain", {{"FileList.csv", "hop.csv"}, {"hop.csv", "lists/real.csv"}}, true},
      {"dangling", {{"FileList.csv", "lists/real.csv"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.targetExists) testtree::WriteFile(target, "old\r\n");
    std::set<std::string> names = {"lists"};
    for (const auto& [link, text] : c.links) {
      unixside::MakeLink(dir / link, text);
      names.insert(link);
    }

    WriteFileReplacing(dir / "FileList.csv", "new\r\n");
    EXPECT_EQ(testtree::ReadFile(target), "new\r\n");
    for (const auto& [link, text] : c.links)
      EXPECT_TRUE(unixside::IsLinkTo(dir / link, text)) << link << " is no longer the link";
    EXPECT_EQ(NamesIn(dir / "lists"), (std::set<std::string>{"real.csv"}));
    EXPECT_EQ(NamesIn(dir.Path()), names);
    for (const auto& [link, text] : c.links) unixside::RemoveTree(dir / link);
    unixside::RemoveTree(target);
  }
  unixside::RemoveTree(dir.Path());
}

// Under Wine: a loop of links, and a link into a folder that does not exist,
// are errors that change nothing: no link is replaced, nothing is made.
TEST(Win32WriteFileReplacingTest, ALinkThatLeadsNowhereIsAnErrorThatChangesNothing) {
  if (!unixside::Available()) GTEST_SKIP() << "POSIX symbolic links are made from the POSIX side";
  testtree::TempDir dir;
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;
  } cases[] = {
      {"a loop", {{"FileList.csv", "other.csv"}, {"other.csv", "FileList.csv"}}},
      {"into a missing folder", {{"FileList.csv", "missing/real.csv"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [link, text] : c.links) unixside::MakeLink(dir / link, text);
    EXPECT_THROW(WriteFileReplacing(dir / "FileList.csv", "new\r\n"), FileError);
    for (const auto& [link, text] : c.links)
      EXPECT_TRUE(unixside::IsLinkTo(dir / link, text)) << link << " is no longer the link";
    EXPECT_FALSE(testtree::Exists(dir / "missing"));
    for (const auto& [link, text] : c.links) unixside::RemoveTree(dir / link);
  }
  unixside::RemoveTree(dir.Path());
}

// Under Wine: a name that leads to a device (a POSIX link to /dev/null) is
// never taken for a regular file, so a save never replaces it (Wine refuses
// to look at it at all). Only looked at here: a save through it is judged
// on a node of the test's own (end-to-end).
TEST(Win32WriteFileReplacingTest, ANameThatLeadsToADeviceIsNoRegularFile) {
  if (!unixside::Available()) GTEST_SKIP() << "POSIX symbolic links are made from the POSIX side";
  testtree::TempDir dir;
  unixside::MakeLink(dir / "FileList.csv", "/dev/null");
  FileFacts facts;
  const int error = InspectFile(dir / "FileList.csv", facts);
  EXPECT_TRUE(error != 0 || facts.kind == FileKind::kOther) << "taken for a file it may replace";
  unixside::RemoveTree(dir.Path());
}

// ---------------------------------------------------------------------------
// Resources

TEST(Win32ResourceTest, ProgramResourceIsFound) {
  std::string bytes;
  ASSERT_TRUE(LoadProgramResource("PLATFORMTEST", bytes));
  EXPECT_EQ(bytes, "abc");
}

// ---------------------------------------------------------------------------
// Windows and the message queue

namespace {
// A waiting quit request is reported whatever the filter says.
bool AppMessageWaiting() {
  MSG msg;
  return PeekMessageA(&msg, nullptr, WM_APP, WM_APP, PM_NOREMOVE) && msg.message == WM_APP;
}
}  // namespace

TEST(Win32MessageTest, PendingMessagesAreTakenAndTheQuitRequestKept) {
  PostQuit();
  ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_APP, 0, 0));
  // The queue is looked at only now and then; wait until it has been.
  for (int i = 0; i < 500 && AppMessageWaiting(); ++i) {
    Sleep(20);
    ProcessPendingMessages();
  }
  EXPECT_FALSE(AppMessageWaiting()) << "the waiting message was not taken";
  EXPECT_TRUE(TakeQuit()) << "the quit request was swallowed";
}

TEST(Win32MessageTest, MessageLoopEndsAtTheQuitRequest) {
  PostQuit();
  RunMessageLoop();
  EXPECT_FALSE(TakeQuit());
}

TEST(Win32WindowTest, TheTaskBarButtonCarriesTheApplicationTitle) {
  const HWND probe = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                     nullptr, nullptr);
  if (!probe) GTEST_SKIP() << "no display: windows cannot be created";
  DestroyWindow(probe);

  SetApplicationTitle("Fennory");
  WindowStyle style;
  style.clientWidth = 303;
  style.clientHeight = 28;
  style.dialogFrame = true;  // the main window's caption stays empty, as its form says
  const HWND hwnd = reinterpret_cast<HWND>(CreateTopWindow(style));
  ASSERT_TRUE(hwnd);
  EXPECT_EQ(GetWindowTextLengthA(hwnd), 0);
  EXPECT_FALSE(GetWindowLongPtrA(hwnd, GWL_EXSTYLE) & WS_EX_APPWINDOW) << "a button of its own";

  // Its owner, a top-level window without owner or tool-window style, is the
  // one the task bar shows, under the title.
  const HWND owner = GetWindow(hwnd, GW_OWNER);
  ASSERT_TRUE(owner);
  EXPECT_EQ(GetWindow(owner, GW_OWNER), nullptr);
  EXPECT_EQ(GetAncestor(owner, GA_PARENT), GetDesktopWindow());
  EXPECT_FALSE(GetWindowLongPtrA(owner, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  char title[32] = {};
  GetWindowTextA(owner, title, sizeof title);
  EXPECT_STREQ(title, "Fennory");

  ShowTopWindow(reinterpret_cast<uintptr_t>(hwnd));
  EXPECT_TRUE(IsWindowVisible(owner)) << "no button while the window shows";
  RECT rc;
  ASSERT_TRUE(GetWindowRect(owner, &rc));
  EXPECT_EQ(rc.right - rc.left, 0) << "the owner itself is never seen";

  SetApplicationTitle("Fennory 2");
  GetWindowTextA(owner, title, sizeof title);
  EXPECT_STREQ(title, "Fennory 2");
  SetApplicationTitle("Fennory");

  DestroyTopWindow(reinterpret_cast<uintptr_t>(hwnd));
  EXPECT_TRUE(TakeQuit());
}

TEST(Win32WindowTest, TopWindowHasADialogFrameAndTheScaledClientSize) {
  WindowStyle style;
  style.clientWidth = 303;
  style.clientHeight = 28;
  style.centred = true;
  style.dialogFrame = true;
  style.fontHeight = -12;
  style.fontCharset = SHIFTJIS_CHARSET;
  style.fontName = "\x82\x6C\x82\x72 \x82\x6F\x83\x53\x83\x56\x83\x62\x83\x4E";  // ＭＳ Ｐゴシック
  // Windows need a display (under Wine: an X server, e.g. xvfb-run).
  const HWND probe = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                     nullptr, nullptr);
  if (!probe) GTEST_SKIP() << "no display: windows cannot be created";
  DestroyWindow(probe);

  const HWND hwnd = reinterpret_cast<HWND>(CreateTopWindow(style));
  ASSERT_TRUE(hwnd);
  EXPECT_FALSE(IsWindowVisible(hwnd)) << "created visible";

  const HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  RECT client;
  ASSERT_TRUE(GetClientRect(hwnd, &client));
  EXPECT_EQ(client.right - client.left, MulDiv(303, dpi, 96));
  EXPECT_EQ(client.bottom - client.top, MulDiv(28, dpi, 96));

  const LONG_PTR ws = GetWindowLongPtrA(hwnd, GWL_STYLE);
  const LONG_PTR ex = GetWindowLongPtrA(hwnd, GWL_EXSTYLE);
  EXPECT_TRUE(ws & WS_CAPTION);
  EXPECT_TRUE(ws & WS_SYSMENU);
  EXPECT_FALSE(ws & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME));
  EXPECT_TRUE(ex & WS_EX_DLGMODALFRAME);
  EXPECT_EQ(GetWindowTextLengthA(hwnd), 0);

  RECT outer;
  ASSERT_TRUE(GetWindowRect(hwnd, &outer));
  EXPECT_NEAR((outer.left + outer.right) / 2, GetSystemMetrics(SM_CXSCREEN) / 2, 1);
  EXPECT_NEAR((outer.top + outer.bottom) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 1);

  const HFONT font = reinterpret_cast<HFONT>(SendMessageA(hwnd, WM_GETFONT, 0, 0));
  ASSERT_TRUE(font);
  LOGFONTA lf;
  ASSERT_TRUE(GetObjectA(font, sizeof lf, &lf));
  EXPECT_EQ(lf.lfHeight, MulDiv(-12, dpi, 96));
  EXPECT_EQ(lf.lfCharSet, SHIFTJIS_CHARSET);
  EXPECT_STREQ(lf.lfFaceName, style.fontName.c_str());

  ShowTopWindow(reinterpret_cast<uintptr_t>(hwnd));
  EXPECT_TRUE(IsWindowVisible(hwnd));
  DestroyTopWindow(reinterpret_cast<uintptr_t>(hwnd));
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_TRUE(TakeQuit()) << "destroying the window requests the end of the loop";
  DestroyTopWindow(reinterpret_cast<uintptr_t>(hwnd));  // no longer a window: nothing happens
}
