// Resources linked into the program as tables (both builds), kept by name;
// LoadProgramResource looks here after the system's own resources.
#pragma once

#include <string>

namespace platform {

// The bytes registered under `name` with RegisterEmbeddedResource; false
// when there are none.
bool FindEmbeddedResource(const std::string& name, std::string& bytes);

}  // namespace platform
