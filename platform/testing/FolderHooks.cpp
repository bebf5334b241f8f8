// The steps of Folder that tests take over (testing/FolderHooks.h), in place
// of a program's (FolderSteps.cpp): linked into test programs only.
#include "platform/testing/FolderHooks.h"

#include <atomic>

#include "platform/detail/FolderSystem.h"

namespace platform {

namespace {
std::atomic<void (*)(const std::string& name)> folderOpenedHook{nullptr};
std::atomic<bool> concurrentReadsLifted{false};
}  // namespace

void SetFolderOpenedHook(void (*hook)(const std::string& name)) { folderOpenedHook.store(hook); }

void SetConcurrentFolderReadsLifted(bool lifted) { concurrentReadsLifted.store(lifted); }

namespace detail {

void ChildOpened(const std::string& name) {
  if (auto* hook = folderOpenedHook.load()) hook(name);
}

size_t ConcurrentReadsInForce(size_t systemLimit) { return concurrentReadsLifted.load() ? 0 : systemLimit; }

}  // namespace detail

}  // namespace platform
