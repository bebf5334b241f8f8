// POSIX gives a program file no resources of its own: every resource is a
// registered table.
#include "platform/detail/SystemResources.h"

namespace platform::detail {

bool LoadSystemResource(const std::string& /*name*/, std::string& /*bytes*/) { return false; }

}  // namespace platform::detail
