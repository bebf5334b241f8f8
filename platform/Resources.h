// Resources linked into the program. The rule and the table of registered
// resources are portable (EmbeddedResources.cpp); the system's own resources
// of the program file are read over Win32 (ResourcesWin32.cpp), and POSIX
// has none (ResourcesPosix.cpp).
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// One rule on both builds: a resource is looked for first among the
// system's own resources of the program file (the Windows build's RCDATA;
// POSIX has none), then among the tables registered with
// RegisterEmbeddedResource. A registered table therefore never shadows a
// real resource. The POSIX program registers its form description this way;
// tests register their fixtures this way on both builds.

// The bytes of the named resource of the program; false when there is none.
bool LoadProgramResource(const std::string& name, std::string& bytes);

// Registers a table of bytes linked into the program under `name`, usually
// from a static initialiser, before main() runs.
void RegisterEmbeddedResource(const char* name, const char* bytes, size_t size);

}  // namespace platform
