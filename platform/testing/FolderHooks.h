// Hooks of the folder calls, for tests only: defined in FolderHooks.cpp,
// which test programs link and a program never does. The same on both builds.
#pragma once

#include <string>

namespace platform {

// Called right after Folder::OpenChild has opened a folder, with the entry's
// name, so that a test can change the tree at that exact moment. nullptr
// (the default) calls nothing.
void SetFolderOpenedHook(void (*hook)(const std::string& name));

// With true, ConcurrentFolderReads() sets no limit where the system reads
// one folder at a time (Wine), so that tests run the walk's readers side by
// side there too: the reads still wait on each other, but opens, identity
// queries and time conversions run at once, as on Windows. false (the
// default) gives the system's limit again.
void SetConcurrentFolderReadsLifted(bool lifted);

}  // namespace platform
