// The part of Folder that is the same on every system, over the system's
// part (detail/FolderSystem.h): the current directory for "", the check of
// the parent, the step after a child is opened, and the end of a closed
// folder.
#include "platform/Folder.h"

#include "platform/detail/FolderSystem.h"

namespace platform {

void Folder::Close() noexcept {
  if (state_) {
    detail::DeleteState(state_);
    state_ = nullptr;
  }
}

FolderStatus Folder::Open(const std::string& path) {
  Close();
  return detail::OpenFolderState(path.empty() ? std::string(".") : path, state_);
}

FolderStatus Folder::OpenChild(const Folder& parent, const FolderEntry& entry) {
  Close();
  if (!parent.state_) return FolderStatus{FolderStatus::kFailed, detail::kFolderNotOpenError};
  const FolderStatus status = detail::OpenChildState(*parent.state_, entry, state_);
  if (status.Ok()) detail::ChildOpened(entry.name);
  return status;
}

FolderStatus Folder::Next(FolderEntry& entry) {
  if (!state_) return FolderStatus{FolderStatus::kEnd, 0};
  return detail::NextEntry(*state_, entry);
}

FolderIdentity Folder::Identity() const { return state_ ? detail::IdentityOf(*state_) : FolderIdentity{}; }

}  // namespace platform
