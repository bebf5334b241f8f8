// The system's own resources of the program file, which LoadProgramResource
// looks at first (EmbeddedResources.cpp); for the files of the seam only.
#pragma once

#include <string>

namespace platform::detail {

// The bytes of the program file's own resource `name` (RCDATA on Windows);
// false when there is none, always on POSIX.
bool LoadSystemResource(const std::string& name, std::string& bytes);

}  // namespace platform::detail
