// Whole writes to a descriptor (FileReplacingPosix.cpp); for the POSIX
// files of the seam only.
#pragma once

#include <cstddef>

namespace platform::detail {

// Writes all of data[0..size) to `fd`, again after an interrupted write;
// false with errno set when a write fails.
bool WriteAll(int fd, const char* data, size_t size);

}  // namespace platform::detail
