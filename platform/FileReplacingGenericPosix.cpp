// A POSIX system without nameless files: every replacement file is named
// from its creation on; and whose ACLs are not known here: files carry their
// permission bits alone; nor a way to start a file's write-back early.
#include <cerrno>

#include "platform/detail/AccessListsPosix.h"
#include "platform/detail/FileReplacingSystem.h"
#include "platform/detail/NamelessFiles.h"

namespace platform::detail {

int OpenNamelessFile(const std::string& /*folder*/, unsigned /*mode*/) {
  errno = EOPNOTSUPP;
  return -1;
}

int NameNamelessFile(int /*fd*/, const std::string& /*name*/) { return EOPNOTSUPP; }


int ReadAccessList(const std::string& /*path*/, AccessList& list) {
  list = AccessList{};
  return 0;
}

bool SetAccessList(int /*fd*/, const AccessList& list) { return !list.present; }

bool HandsOnAccessList(const std::string& /*folder*/) { return false; }

}  // namespace platform::detail

namespace platform {

void StartWriteBack(ReplacementFile& /*file*/, uint64_t /*offset*/, uint64_t /*size*/) noexcept {}

}  // namespace platform
