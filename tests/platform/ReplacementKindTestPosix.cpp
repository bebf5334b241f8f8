// Saves over POSIX with either kind of replacement file: what a signal or
// a stop request during a save leaves, and the permission bits of the new
// file.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Desktop.h"
#include "platform/FileReplacing.h"
#include "platform/detail/FileReplacingSystem.h"
#include "tests/support/TestTree.h"

using namespace platform;

namespace {

// The entries of the folder at `path`, "." and ".." left out.
size_t EntryCount(const std::string& path) {
  DIR* folder = opendir(path.c_str());
  EXPECT_NE(folder, nullptr) << path;
  if (!folder) return 0;
  size_t count = 0;
  while (const struct dirent* entry = readdir(folder))
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
  closedir(folder);
  return count;
}

// Runs a test with the replacement files this program is linked with:
// nameless ones where the system has them (platform_test), or named ones
// only, as a system without nameless files has (platform_named_test, linked
// with the replacement of any POSIX system). The parameter says which.
class ReplacementKindTest : public ::testing::TestWithParam<bool> {
 protected:
  testtree::TempDir dir;
};

#ifdef FENNORY_NAMED_REPLACEMENTS
INSTANTIATE_TEST_SUITE_P(Kinds, ReplacementKindTest, ::testing::Values(true),
                         [](const auto&) { return "Named"; });
#else
INSTANTIATE_TEST_SUITE_P(Kinds, ReplacementKindTest, ::testing::Values(false),
                         [](const auto&) { return "Nameless"; });
#endif

TEST_P(ReplacementKindTest, NewFileKeepsThePermissionBitsOfTheOld) {
  const std::string name = dir / "FileList.csv";
  for (const mode_t mode : {0600, 0640, 0444, 0751}) {
    testtree::WriteFile(name, "old\r\n");
    ASSERT_EQ(chmod(name.c_str(), mode), 0);
    WriteFileReplacing(name, "new\r\n");
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    EXPECT_EQ(testtree::ReadFile(name), "new\r\n");
    ASSERT_EQ(chmod(name.c_str(), 0644), 0);
    ASSERT_EQ(unlink(name.c_str()), 0);
  }
  // A first list gets what the process's mask leaves of rw-rw-rw-.
  const mode_t mask = umask(027);
  WriteFileReplacing(name, "first\r\n");
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, mode_t(0640));
}

// Signals that end a process by default, sent during a save.
const int kSaveSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGPIPE};

// Child process: starts the replacement of `target`, writes part of it, says
// so on `ready` and waits for a signal. With `caughtStops`, as the program
// does, stop requests are caught first, and one is noted, not fatal, before
// the save. A signal that does not end it: exit 7, the replacement
// discarded.
[[noreturn]] void StartReplacementAndWait(const std::string& target, int ready, bool caughtStops) {
  if (caughtStops) {
    CatchStopRequests();
    raise(SIGTERM);
    if (!StopRequested()) std::_Exit(5);
  }
  ReplacementFile file;
  if (CreateReplacement(target, target + ".child.tmp", file) != 0) std::_Exit(2);
  if (WriteReplacement(file, "part of a list\r\n", 16) != 0) std::_Exit(3);
  // The signals wait until the child waits for them, so that none is
  // handled before.
  sigset_t waited, none;
  sigemptyset(&waited);
  for (const int sig : kSaveSignals) sigaddset(&waited, sig);
  sigemptyset(&none);
  if (sigprocmask(SIG_BLOCK, &waited, nullptr) != 0) std::_Exit(6);
  if (write(ready, "r", 1) != 1) std::_Exit(4);
  sigsuspend(&none);
  DiscardReplacement(file);
  std::_Exit(7);
}

// Whatever signal comes during a save, the old file stays and nothing else
// is left: a stop signal where stop requests are caught is noted (the save
// stops at its look before the commit), SIGPIPE ends nothing (a closed pipe
// only fails a write), every other signal removes a named file and ends the
// process as the signal does.
TEST_P(ReplacementKindTest, RunKilledDuringTheSaveLeavesNothingBehind) {
  const std::string name = dir / "FileList.csv";
  testtree::WriteFile(name, "old\r\n");
  std::vector<int> signals(std::begin(kSaveSignals), std::end(kSaveSignals));
  signals.push_back(SIGRTMIN + 1);
  // A named file cannot outlive SIGKILL only if it never had a name.
  if (!GetParam()) signals.push_back(SIGKILL);
  for (const bool caughtStops : {false, true}) {
    for (const int sig : signals) {
      SCOPED_TRACE(caughtStops ? "stop requests caught before the save" : "no stop requests caught");
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        close(fds[0]);
        StartReplacementAndWait(name, fds[1], caughtStops);
      }
      close(fds[1]);
      char byte = 0;
      const bool started = read(fds[0], &byte, 1) == 1;
      close(fds[0]);
      if (GetParam() && started) {
        EXPECT_TRUE(testtree::Exists(name + ".child.tmp")) << "not named";
      }
      kill(child, sig);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(started) << "child status " << status;
      if (sig == SIGPIPE || (caughtStops && (sig == SIGINT || sig == SIGTERM))) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << "signal " << sig << " ended the save: " << status;
      } else {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "signal " << sig << ", status " << status;
      }
      EXPECT_EQ(EntryCount(dir.Path()), 1u) << "something was left behind after signal " << sig;
      EXPECT_EQ(testtree::ReadFile(name), "old\r\n");
    }
  }
}

// Child process: a stop request is noted before the save begins (after the
// walk's last look at it); exit 0 when the save then raised
// ReplacementStopped.
[[noreturn]] void SaveAfterAStopRequest(const std::string& target, int sig) {
  CatchStopRequests();
  raise(sig);
  try {
    WriteFileReplacing(target, "new\r\n");
  } catch (const ReplacementStopped&) {
    std::_Exit(0);
  } catch (...) {
    std::_Exit(2);
  }
  std::_Exit(1);
}

// A stop requested at any time before the new file is in place stops the
// save: replaced or written in place (a file with a second name), the old
// file stays as it was and nothing else is left.
TEST_P(ReplacementKindTest, StopRequestedBeforeTheSaveKeepsTheOldFile) {
  const std::string name = dir / "FileList.csv";
  const std::string other = dir / "other.csv";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool twoNames : {false, true}) {
    for (const int sig : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(twoNames ? "a file with two names" : "a file with one name");
      testtree::WriteFile(name, "old\r\n");
      if (twoNames) {
        ASSERT_EQ(link(name.c_str(), other.c_str()), 0);
      }
      EXPECT_EXIT(SaveAfterAStopRequest(name, sig), ::testing::ExitedWithCode(0), "");
      EXPECT_EQ(testtree::ReadFile(name), "old\r\n");
      EXPECT_EQ(EntryCount(dir.Path()), twoNames ? 2u : 1u) << "something was left behind";
      unlink(other.c_str());
    }
  }
}

}  // namespace
