// The program file's own resources over Win32: its RCDATA.
#include "platform/detail/SystemResources.h"

#include <windows.h>

namespace platform::detail {

bool LoadSystemResource(const std::string& name, std::string& bytes) {
  const HRSRC found = FindResourceA(nullptr, name.c_str(), MAKEINTRESOURCEA(10));  // RT_RCDATA
  const HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return false;
  bytes.assign(static_cast<const char*>(data), SizeofResource(nullptr, found));
  return true;
}

}  // namespace platform::detail
