// What the platform test files share: helpers of the portable file that the
// system-specific files use too, and what the portable tests need from those.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "platform/Folder.h"

namespace platformtest {

// 2021-06-15 10:20:31.1234567 UTC.
constexpr uint64_t kWriteTicks = 132682260311234567ULL;

// The entries of the folder at PATH by name; a folder that does not open, a
// name reported twice or a read that does not reach the end fails the test.
std::map<std::string, platform::FolderEntry> ListFolder(const std::string& path);

// The names in the folder at PATH, checked as ListFolder checks them.
std::set<std::string> NamesIn(const std::string& path);

// Takes the write permission away from the file (the read-only attribute on
// Windows).
void MakeReadOnly(const std::string& path);

}  // namespace platformtest
