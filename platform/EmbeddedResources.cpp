#include "EmbeddedResources.h"

#include <map>

#include "Platform.h"

namespace platform {

namespace {
std::map<std::string, std::string>& EmbeddedResources() {
  static std::map<std::string, std::string> resources;
  return resources;
}
}  // namespace

bool FindEmbeddedResource(const std::string& name, std::string& bytes) {
  const auto& resources = EmbeddedResources();
  const auto it = resources.find(name);
  if (it == resources.end()) return false;
  bytes = it->second;
  return true;
}

void RegisterEmbeddedResource(const char* name, const char* bytes, size_t size) {
  EmbeddedResources()[name] = std::string(bytes, size);
}

}  // namespace platform
