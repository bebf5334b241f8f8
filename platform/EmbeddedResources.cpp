// Resources of the program by one rule on every system: the system's own
// first, then the tables registered by name.
#include "platform/Resources.h"

#include <map>

#include "platform/detail/SystemResources.h"

namespace platform {

namespace {

std::map<std::string, std::string>& EmbeddedResources() {
  static std::map<std::string, std::string> resources;
  return resources;
}

// The bytes registered under `name` with RegisterEmbeddedResource; false
// when there are none.
bool FindEmbeddedResource(const std::string& name, std::string& bytes) {
  const auto& resources = EmbeddedResources();
  const auto it = resources.find(name);
  if (it == resources.end()) return false;
  bytes = it->second;
  return true;
}

}  // namespace

bool LoadProgramResource(const std::string& name, std::string& bytes) {
  return detail::LoadSystemResource(name, bytes) || FindEmbeddedResource(name, bytes);
}

void RegisterEmbeddedResource(const char* name, const char* bytes, size_t size) {
  EmbeddedResources()[name] = std::string(bytes, size);
}

}  // namespace platform
