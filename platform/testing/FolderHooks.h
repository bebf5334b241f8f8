// Hooks of the folder calls, for tests only: a program never sets them.
// The same on both builds.
#pragma once

#include <string>

namespace platform {

// Called right after Folder::OpenChild has opened a folder, with the entry's
// name, so that a test can change the tree at that exact moment. nullptr
// (the default) calls nothing.
void SetFolderOpenedHook(void (*hook)(const std::string& name));

}  // namespace platform
