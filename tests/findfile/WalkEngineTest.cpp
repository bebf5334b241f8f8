// The walk engine under its own rules: the budget of open folders, the
// number of readers, a stop while a reader is blocked, and the component's
// walk without readers on a tree its handler changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#endif

#include "findfile/FindFile.h"
#include "findfile/walk/FolderWalk.h"
#include "findfile/walk/ReadQueue.h"
#include "platform/Folder.h"
#include "platform/testing/FolderHooks.h"
#include "tests/support/TestTree.h"

namespace walk_engine_test {

const std::string kSep(1, platform::kPathSeparator);

// What the folder-opened hook does for the case that runs; one at a time.
std::function<void(const std::string&)> onOpened;
void OpenedHook(const std::string& name) {
  if (onOpened) onOpened(name);
}
struct HookScope {
  explicit HookScope(std::function<void(const std::string&)> f) {
    onOpened = std::move(f);
    platform::SetFolderOpenedHook(OpenedHook);
  }
  ~HookScope() {
    platform::SetFolderOpenedHook(nullptr);
    onOpened = nullptr;
  }
};

// Every entry a walk hands out, as "folder|name", and its errors.
std::vector<std::string> Drain(FolderWalk& walk) {
  std::vector<std::string> out;
  for (;;) {
    const FolderWalk::Step step = walk.Next();
    if (step == FolderWalk::kEnd) return out;
    if (step == FolderWalk::kEntry) out.push_back(walk.Folder() + "|" + walk.Entry().name);
    if (step == FolderWalk::kFolderError) out.push_back("error " + walk.Folder());
  }
}

FolderWalk::Options WalkOptions(size_t readers, size_t budget) {
  FolderWalk::Options options;
  options.readers = readers;
  options.openBudget = budget;
  options.enter = IsFolderToEnter;
  return options;
}

// A chain eight deep, with two leaf folders of a file each on every level,
// so that folders wait with subfolders to come.
void MakeChainWithSides(const testtree::TempDir& tmp) {
  std::string rel;
  for (int i = 0; i < 8; ++i) {
    rel += (rel.empty() ? "" : "/") + std::string("c");
    testtree::MakeDir(tmp / rel);
    for (const char* side : {"/s1", "/s2"}) {
      testtree::MakeDir(tmp / (rel + side));
      testtree::WriteFile(tmp / (rel + side + "/f.txt"));
    }
    testtree::WriteFile(tmp / (rel + "/g.txt"));
  }
}

TEST(WalkEngine, OpenFoldersNeverExceedTheBudgetWhateverTheReaders) {
  testtree::TempDir tmp;
  MakeChainWithSides(tmp);
  const std::string start = tmp.Path() + kSep;
  FolderWalk reference(start, WalkOptions(0, 0));
  const std::vector<std::string> expected = Drain(reference);
  ASSERT_EQ(expected.size(), 8u * 6u);  // per level: c, s1, s2, g.txt, and the files of s1 and s2
  if (testtree::OpenHandleCount() == 0) GTEST_SKIP() << "open handles cannot be counted here";

  for (size_t budget : {3, 4, 6})
    for (size_t readers : {0, 1, 2, 8}) {
      const int before = testtree::OpenHandleCount();
      std::atomic<int> peak{0};
      std::vector<std::string> got;
      {
        std::mutex counting;  // one listing of the handles at a time: each takes one
        HookScope hook([&](const std::string&) {
          std::lock_guard<std::mutex> lock(counting);
          const int open = testtree::OpenHandleCount() - before - 1;  // the count's own listing
          int seen = peak.load();
          while (open > seen && !peak.compare_exchange_weak(seen, open)) {
          }
        });
        FolderWalk walk(start, WalkOptions(readers, budget));
        got = Drain(walk);
      }
      EXPECT_EQ(got, expected) << "budget " << budget << ", " << readers << " readers";
      EXPECT_LE(peak.load(), int(budget)) << "budget " << budget << ", " << readers << " readers";
      EXPECT_EQ(testtree::OpenHandleCount(), before) << "budget " << budget << ", " << readers << " readers";
    }
}

TEST(WalkEngine, ReadersNeverOutnumberThoseAskedWhileSlowAndQuickFoldersAlternate) {
  // Folders named "slow..." take a while to open, the others none: the
  // readers' limit swings between the slow and the quick.
  testtree::TempDir tmp;
  for (int i = 0; i < 24; ++i) {
    const std::string name = (i % 2 ? "slow" : "quick") + std::to_string(i);
    testtree::MakeDir(tmp / name);
    testtree::MakeDir(tmp / (name + "/inner"));
    testtree::WriteFile(tmp / (name + "/inner/f.txt"));
  }
  FolderWalk warmup(tmp.Path() + kSep, WalkOptions(1, 0));  // a sanitizer's own thread starts with the first
  Drain(warmup);
  const int before = testtree::ThreadCount();
  if (before == 0) GTEST_SKIP() << "threads cannot be counted here";
  for (size_t readers : {1, 2, 3}) {
    std::atomic<int> peak{0};
    std::atomic<bool> signalsReachReader{false};
    {
      HookScope hook([&](const std::string& name) {
        if (name.rfind("slow", 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const int threads = testtree::ThreadCount() - before;
        int seen = peak.load();
        while (threads > seen && !peak.compare_exchange_weak(seen, threads)) {
        }
#ifndef _WIN32
        sigset_t mask;
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        if (!sigismember(&mask, SIGINT) || !sigismember(&mask, SIGTERM)) signalsReachReader = true;
#endif
      });
      FolderWalk walk(tmp.Path() + kSep, WalkOptions(readers, 0));
      EXPECT_EQ(Drain(walk).size(), 24u * 2u + 24u);
    }
    EXPECT_LE(peak.load(), int(readers)) << readers << " readers asked";
    EXPECT_FALSE(signalsReachReader) << "a reader takes the stop signals";
  }
}

struct Stopped {};

TEST(WalkEngine, AStopEndsTheWalkWhileAReaderIsBlockedInARead) {
  testtree::TempDir tmp;
  for (const char* d : {"a", "hung", "z"}) {
    testtree::MakeDir(tmp / d);
    testtree::WriteFile(tmp / (std::string(d) + "/f.txt"));
  }
  const int threadsBefore = testtree::ThreadCount();
  // The opening of "hung" blocks until the test lets it go, as a read on a
  // share that does not answer.
  std::mutex m;
  std::condition_variable cv;
  bool blocked = false, release = false, returned = false;
  HookScope hook([&](const std::string& name) {
    if (name != "hung") return;
    std::unique_lock<std::mutex> lock(m);
    blocked = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    returned = true;
    cv.notify_all();
  });
  for (size_t readers : {1, 2}) {
    {
      std::lock_guard<std::mutex> lock(m);
      blocked = release = returned = false;
    }
    // The stop request comes once the reader is blocked, as a person's would.
    FolderWalk::Options options = WalkOptions(readers, 0);
    options.pump = [&] {
      std::lock_guard<std::mutex> lock(m);
      if (blocked) throw Stopped{};
    };
    auto run = std::async(std::launch::async, [&] {
      FolderWalk walk(tmp.Path() + kSep, options);
      try {
        Drain(walk);
      } catch (const Stopped&) {
        return true;
      }
      return false;
    });
    // A walk whose end waits for the blocked reader never ends: a minute is
    // far more than any stop takes.
    ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready) << readers << " readers";
    EXPECT_TRUE(run.get()) << readers << " readers";
    // The reader returns once the share answers, and ends on its own.
    std::unique_lock<std::mutex> lock(m);
    release = true;
    cv.notify_all();
    cv.wait(lock, [&] { return returned; });
    lock.unlock();
    if (threadsBefore > 0) {
      int threads = testtree::ThreadCount();
      for (int i = 0; i < 500 && threads > threadsBefore; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        threads = testtree::ThreadCount();
      }
      EXPECT_EQ(threads, threadsBefore) << readers << " readers";
    }
  }
}

// The component's search as the plain recursive walk of the component's
// rules, each folder enumerated when it is met, by its path.
void PlainSearch(TFindFile& find, const std::string& dir, std::vector<std::string>& events, bool& cancel) {
  platform::Folder folder;
  if (!folder.Open(dir).Ok()) return;
  platform::FolderEntry entry;
  while (!cancel && folder.Next(entry).Ok()) {
    if (entry.IsDirectory()) {
      if (!find.IsFindSub || !IsFolderToEnter(entry)) continue;
      PlainSearch(find, dir + entry.name + kSep, events, cancel);
      continue;
    }
    TSearchRec rec;
    find.OnFind(entry.name, dir, rec, cancel);
  }
}

// `find` over `start`: the plain walk above (`plain`) or the component's own.
void Search(TFindFile& find, const std::string& start, std::vector<std::string>& events, bool plain) {
  if (plain) {
    bool cancel = false;
    PlainSearch(find, start, events, cancel);
  } else {
    find.Execute();
  }
}

// A handler that changes the tree ahead of the walk: at the second file it
// removes every folder named "gone*", makes a file in every folder named
// "grow*", and at the sixth it switches subfolders off.
void ChangingTree(testtree::TempDir& tmp) {
  for (const char* d : {"gone1", "grow1", "keep1", "keep1/deep", "gone2", "grow2", "keep2", "keep2/deep", "keep3"}) {
    testtree::MakeDir(tmp / d);
    testtree::WriteFile(tmp / (std::string(d) + "/f.txt"));
  }
  testtree::WriteFile(tmp / "top.txt");
}

std::vector<std::string> ChangedWalk(bool plain) {
  testtree::TempDir tmp;
  ChangingTree(tmp);
  TFindFile find(nullptr);
  find.FolderName = tmp.Path();
  find.ReaderThreads = 0;
  std::vector<std::string> events;
  find.OnFind = [&](const String& name, const String& path, TSearchRec, bool&) {
    events.push_back(path.substr(tmp.Path().size()) + name);
    if (events.size() == 2) {
      for (const char* d : {"gone1", "gone2"}) testtree::RemoveTree(tmp / d);
      for (const char* d : {"grow1", "grow2"}) testtree::WriteFile(tmp / (std::string(d) + "/made.txt"));
    }
    if (events.size() == 6) find.IsFindSub = false;
  };
  Search(find, tmp.Path() + kSep, events, plain);
  return events;
}

// A starting folder whose own listing takes more than read-ahead's bytes
// (long names), beside a few subfolders of a file each: once it is entered,
// its subfolders are read ahead as any folder's. The first subfolder opened
// waits until another reader has opened a second one, or 10 s (a walk
// that reads nothing ahead opens none meanwhile).
TEST(WalkEngine, SubfoldersOfAStartingFolderLargerThanReadAheadAreReadAhead) {
#ifdef _WIN32
  // The walk's portable part is the same on both builds; tens of thousands
  // of files made through Wine take minutes.
  GTEST_SKIP() << "tens of thousands of files are slow to make here";
#endif
  testtree::TempDir tmp;
  const std::string padding(200, 'n');
  const size_t files = walk::kMaxAheadBytes / padding.size() + 1;
  for (size_t i = 0; i < files; ++i) testtree::WriteFile(tmp / (std::to_string(i) + padding));
  for (const char* d : {"d1", "d2", "d3", "d4"}) {
    testtree::MakeDir(tmp / d);
    testtree::WriteFile(tmp / (std::string(d) + "/f.txt"));
  }
  std::mutex m;
  std::condition_variable cv;
  std::set<std::string> opened;
  bool secondBeforeFirstReturned = false;
  HookScope hook([&](const std::string& name) {
    std::unique_lock<std::mutex> lock(m);
    opened.insert(name);
    cv.notify_all();
    if (opened.size() != 1) return;
    secondBeforeFirstReturned = cv.wait_for(lock, std::chrono::seconds(10), [&] { return opened.size() > 1; });
  });
  FolderWalk walk(tmp.Path() + kSep, WalkOptions(2, 0));
  EXPECT_EQ(Drain(walk).size(), files + 4 + 4);  // the files, the subfolders and their files
  EXPECT_EQ(opened.size(), 4u);
  EXPECT_TRUE(secondBeforeFirstReturned) << "no subfolder was read ahead while the first was opened";
}

TEST(WalkEngine, WithoutReadersTheComponentSeesTheTreeAsItsHandlerChangesIt) {
  const std::vector<std::string> plain = ChangedWalk(true);
  const std::vector<std::string> component = ChangedWalk(false);
  EXPECT_EQ(component, plain);
  // The case is only worth its name if the changes showed.
  EXPECT_LT(plain.size(), 12u);
}

// Readers as many as the program asks for its list.
constexpr size_t kProgramReaders = 16;

// A handler that switches subfolders on and off as files come: the folders
// entered are those the one-folder-at-a-time walk enters, whether or not
// they were read ahead, with and without readers.
TEST(WalkEngine, SubfoldersSwitchedOnAndOffByTheHandlerAreEnteredAsTheySwitch) {
  // Files and folders side by side, made one after the other and named so
  // that they alternate by name too, so that in the order of any file
  // system some folder comes after some file: each folder with two files
  // and a subfolder of two files.
  testtree::TempDir tmp;
  for (int i = 0; i < 6; ++i) {
    const std::string d = "k" + std::to_string(i) + "b";
    testtree::WriteFile(tmp / ("k" + std::to_string(i) + "a.txt"));
    testtree::MakeDir(tmp / d);
    testtree::MakeDir(tmp / (d + "/s"));
    for (const char* f : {"/f1.txt", "/f2.txt", "/s/g1.txt", "/s/g2.txt"}) testtree::WriteFile(tmp / (d + f));
  }
  struct Schedule {
    const char* name;
    bool initially;
    std::vector<size_t> switchesAt;  // after these files, in the order reported
  };
  const Schedule schedules[] = {
      {"off, on at the first file", false, {1}},
      {"on, off at the second, on again at the fifth", true, {2, 5}},
      {"off, on at the first, off at the fourth, on at the eighth", false, {1, 4, 8}},
      {"on, off at the first file of a subfolder", true, {4}},
  };
  for (const Schedule& schedule : schedules)
    for (size_t readers : {size_t(0), kProgramReaders}) {
      const std::string label = std::string(schedule.name) + ", " + std::to_string(readers) + " readers";
      auto run = [&](bool plain) {
        TFindFile find(nullptr);
        find.FolderName = tmp.Path();
        find.ReaderThreads = readers;
        find.IsFindSub = schedule.initially;
        std::vector<std::string> events;
        find.OnFind = [&](const String& name, const String& path, TSearchRec, bool&) {
          events.push_back(path.substr(tmp.Path().size()) + name);
          for (size_t at : schedule.switchesAt)
            if (events.size() == at) find.IsFindSub = !find.IsFindSub;
        };
        Search(find, tmp.Path() + kSep, events, plain);
        return events;
      };
      const std::vector<std::string> plain = run(true);
      EXPECT_EQ(run(false), plain) << label;
      // The case is only worth its name if some folder was entered.
      EXPECT_GT(plain.size(), 6u) << label;
    }
}

// A reader that opens a folder again, past the budget, and hangs there: the
// calling thread goes on pumping, and a stop ends the walk within 1 s.
TEST(WalkEngine, AStopIsSeenWhileAReopeningHangs) {
  // x holds two chains, each folder with a second subfolder still to come,
  // so that with three folders open at most x is closed while the first is
  // walked, and opened again for the second.
  testtree::TempDir tmp;
  for (const char* d : {"x", "x/a", "x/a/a1", "x/a/a1/a2", "x/a/a1/a2/a3", "x/a/s", "x/a/a1/s", "x/b", "x/b/b1"}) {
    testtree::MakeDir(tmp / d);
    testtree::WriteFile(tmp / (std::string(d) + "/f.txt"));
  }
  std::mutex m;
  std::condition_variable cv;
  int openingsOfX = 0;
  bool blocked = false, release = false, returned = true;
  std::chrono::steady_clock::time_point blockedAt;
  HookScope hook([&](const std::string& name) {
    if (name != "x") return;
    std::unique_lock<std::mutex> lock(m);
    if (++openingsOfX != 2) return;
    blocked = true;
    blockedAt = std::chrono::steady_clock::now();
    returned = false;
    cv.notify_all();
    // Until the test lets it go: long enough to tell a stop seen from one
    // that waited for the reopening.
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return release; });
    returned = true;
    cv.notify_all();
  });
  for (size_t readers : {size_t(1), size_t(4)}) {
    {
      std::lock_guard<std::mutex> lock(m);
      openingsOfX = 0;
      blocked = release = false;
      blockedAt = {};
    }
    FolderWalk::Options options = WalkOptions(readers, 3);
    options.pump = [&] {
      std::lock_guard<std::mutex> lock(m);
      if (blocked) throw Stopped{};
    };
    bool stopped = false;
    std::chrono::steady_clock::time_point ended;
    {
      FolderWalk walk(tmp.Path() + kSep, options);
      try {
        Drain(walk);
      } catch (const Stopped&) {
        stopped = true;
      }
      // The walk ends here, its reader still blocked.
    }
    ended = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration took;
    {
      std::unique_lock<std::mutex> lock(m);
      ASSERT_TRUE(blocked) << "x was not opened again, " << readers << " readers";
      took = ended - blockedAt;
      release = true;
      cv.notify_all();
      cv.wait(lock, [&] { return returned; });
    }
    EXPECT_TRUE(stopped) << readers << " readers";
    EXPECT_LT(took, std::chrono::seconds(1)) << readers << " readers";
  }
}

#ifndef _WIN32
// (Windows refuses to move a folder while anything below it is open.)
TEST(WalkEngine, AFolderThatCannotBeOpenedAgainAfterAReleaseIsReported) {
  // root/x holds two chains three deep; with three folders open at most, x
  // is closed while the first chain is walked, and then moved away: the
  // second chain cannot be reached, and x is told.
  testtree::TempDir tmp;
  const std::string root = tmp / "root";
  testtree::MakeDir(root);
  testtree::MakeDir(root + kSep + "x");
  for (const char* chain : {"x/a", "x/a/a2", "x/a/a2/a3", "x/b", "x/b/b2", "x/b/b2/b3"}) {
    testtree::MakeDir(tmp / ("root/" + std::string(chain)));
    testtree::WriteFile(tmp / ("root/" + std::string(chain) + "/f.txt"));
  }
  TFindFile find(nullptr);
  find.FolderName = root;
  find.OpenFolderBudget = 3;
  std::vector<std::string> found, reported;
  bool moved = false;
  find.OnFind = [&](const String& name, const String& path, TSearchRec, bool&) {
    found.push_back(path.substr(root.size()) + name);
    if (!moved && (path.find("a3") != std::string::npos || path.find("b3") != std::string::npos)) {
      moved = true;
      ASSERT_EQ(std::rename((tmp / "root/x").c_str(), (tmp / "moved").c_str()), 0);
    }
  };
  find.OnFolderError = [&](const String& path, const String&, bool start) {
    EXPECT_FALSE(start);
    reported.push_back(path.substr(root.size()));
  };
  find.Execute();
  ASSERT_TRUE(moved);
  // The first chain whole, the second not at all, and x told once.
  EXPECT_EQ(found.size(), 3u);
  EXPECT_EQ(reported, std::vector<std::string>{kSep + "x" + kSep});
}
#endif

}  // namespace walk_engine_test
