// What the portable platform tests need from the system-specific test files.
#pragma once

#include <string>

namespace platformtest {

// Takes the write permission away from the file (the read-only attribute on
// Windows).
void MakeReadOnly(const std::string& path);

}  // namespace platformtest
