/*
 * Changes files, folders and links for tests through plain POSIX calls. The direct system calls go
 * through Check, which turns a failure into an exception with the errno text, so a test stops at
 * the step that did not happen. Steps done before it stay done.
 */
#include "tests/platform/UnixSide.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "tests/support/TestTree.h"

namespace unixside {

namespace {
void Check(bool ok, const std::string& what, const std::string& path) {
  if (!ok) throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}
}  // namespace

bool Available() { return true; }

void MakeFolderWithFile(const std::string& parent, const std::string& name, const std::string& file) {
  const std::string folder = parent + "/" + name;
  Check(mkdir(folder.c_str(), 0777) == 0, "mkdir", folder);
  testtree::WriteFile(folder + "/" + file);
}

void SwapForLink(const std::string& folder, const std::string& away, const std::string& target) {
  // The rename has to come first: symlink fails with EEXIST while anything still has the name
  // `folder`.
  Check(std::rename(folder.c_str(), away.c_str()) == 0, "rename", folder);
  Check(symlink(target.c_str(), folder.c_str()) == 0, "symlink", folder);
}

void SwapFile(const std::string& path, const std::string& away, const std::string& text) {
  Check(std::rename(path.c_str(), away.c_str()) == 0, "rename", path);
  testtree::WriteFile(path, text);
}

void RemoveTree(const std::string& path) { testtree::RemoveTree(path); }

std::string PosixPath(const std::string& path) { return path; }

void MakeLink(const std::string& path, const std::string& text) {
  Check(symlink(text.c_str(), path.c_str()) == 0, "symlink", path);
}

bool IsLinkTo(const std::string& path, const std::string& text) {
  char buffer[4096];
  // readlink writes no terminating zero, so the text is cut by its result. A path that is missing
  // or no link gives -1, and so false.
  const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
  return n >= 0 && std::string(buffer, size_t(n)) == text;
}

}  // namespace unixside
