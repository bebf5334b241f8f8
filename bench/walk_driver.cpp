// The benchmark's way to run fennory's walk with a chosen number of reader
// threads: TFindFile walks FOLDER and every file becomes the line the
// program writes (folder, name, last-write date and time), after the same
// header, saved to FileList.csv in the current directory as the program
// saves it. The program itself takes no arguments.
//
//   walk_driver FOLDER [--readers N|default] [--stop-at N] [--cancel-at N]
//                      [--stop-after-ms MS]
//   walk_driver --default-readers      prints TForm1::kListReaders
//
// --readers: TFindFile::ReaderThreads (0: every folder read on the calling
// thread; default: TForm1::kListReaders, the program's number). --stop-at N: at the
// N-th file the driver asks the walk to stop as a person does (SIGINT, which
// the next step of the walk turns into EAbort); --cancel-at N: OnFind sets
// Cancel there; --stop-after-ms MS: SIGINT that long after the start,
// wherever the walk is (waiting on a folder that never answers, say).
// Either way nothing is saved, and the driver prints "stop_ms MS", the
// milliseconds from the request to Execute's return.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include "app/FileList.h"
#include "app/Unit1.h"
#include "findfile/FindFile.h"
#include "rtl/Forms.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Usage() {
  std::fprintf(stderr, "usage: walk_driver FOLDER [--readers N|default] [--stop-at N] [--cancel-at N]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Usage();
  if (std::strcmp(argv[1], "--default-readers") == 0) {
    std::printf("%zu\n", TForm1::kListReaders);
    return 0;
  }
  const String folder = argv[1];
  size_t readers = TForm1::kListReaders;
  long stopAt = 0, cancelAt = 0, stopAfterMs = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) Usage();
    const std::string value = argv[++i];
    if (arg == "--readers") {
      if (value != "default") readers = size_t(std::strtoul(value.c_str(), nullptr, 10));
    } else if (arg == "--stop-at") {
      stopAt = std::atol(value.c_str());
    } else if (arg == "--stop-after-ms") {
      stopAfterMs = std::atol(value.c_str());
    } else if (arg == "--cancel-at") {
      cancelAt = std::atol(value.c_str());
    } else {
      Usage();
    }
  }

  try {
    // A shell starts a background job with SIGINT ignored, and the program
    // leaves an ignored signal so; the driver's own stop request is SIGINT.
    if (stopAt || stopAfterMs) std::signal(SIGINT, SIG_DFL);
    // The user's locale for the dates; SIGINT and SIGTERM as stop requests.
    Application->Initialize();
    TStringList lines;
    lines.Add(FileListHeader());
    TFindFile find(nullptr);
    find.FolderName = folder;
    find.ReaderThreads = readers;
    TFileListLine line;
    long files = 0;
    Clock::time_point requested;
    find.OnFind = [&](const String& FileName, const String& Path, TSearchRec Search, bool& Cancel) {
      ++files;
      if (files == stopAt) {
        requested = Clock::now();
        std::raise(SIGINT);
      } else if (files == cancelAt) {
        requested = Clock::now();
        Cancel = true;
        return;
      }
      lines.Add(line.Of(FileName, Path, Search));
    };
    find.OnFolderError = [](const String& Path, const String& Reason, bool IsStartFolder) {
      if (IsStartFolder) throw Exception("Cannot read folder \"" + Path + "\". " + Reason);
      std::fprintf(stderr, "walk_driver: cannot read folder \"%s\": %s\n", Path.c_str(), Reason.c_str());
    };

    // The request of a person who gives up waiting: to the process, as
    // Ctrl+C sends it.
    std::atomic<long long> requestedAt{0};
    if (stopAfterMs) {
      std::thread([stopAfterMs, &requestedAt] {
        std::this_thread::sleep_for(std::chrono::milliseconds(stopAfterMs));
        requestedAt = Clock::now().time_since_epoch().count();
        kill(getpid(), SIGINT);
      }).detach();
    }
    bool stopped = false;
    try {
      find.Execute();
      stopped = find.Cancelled();
    } catch (const EAbort&) {
      stopped = true;
    }
    if (stopAfterMs) {
      const auto returned = Clock::now();
      if (!stopped) {
        std::fprintf(stderr, "walk_driver: the walk ended before its stop (%ld files)\n", files);
        return 1;
      }
      requested = Clock::time_point(Clock::duration(requestedAt.load()));
      std::printf("stop_ms %.3f\n", std::chrono::duration<double, std::milli>(returned - requested).count());
      std::fflush(stdout);
      // A reader may still wait on the folder that never answers: the
      // process ends without it.
      std::_Exit(0);
    }
    if (stopAt || cancelAt) {
      const auto returned = Clock::now();
      if (!stopped || requested == Clock::time_point()) {
        std::fprintf(stderr, "walk_driver: the walk ended before its stop (%ld files)\n", files);
        return 1;
      }
      std::printf("stop_ms %.3f\n", std::chrono::duration<double, std::milli>(returned - requested).count());
      return 0;
    }
    lines.SaveToFile("FileList.csv");
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "walk_driver: %s\n", error.what());
    return 1;
  }
}
