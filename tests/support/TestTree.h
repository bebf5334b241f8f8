// Small helpers that build temporary folder trees for tests, on both builds.
// Paths are byte strings in the system's code page.
#pragma once

#include <cstdint>
#include <string>

namespace testtree {

// The system's folder separator as a text.
std::string Sep();

// A fresh empty folder, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // The folder, without a trailing separator.
  const std::string& Path() const { return path_; }
  // The folder joined with a relative path written with '/' separators.
  std::string operator/(const std::string& relative) const;

 private:
  std::string path_;
};

// `relative` with every '/' replaced by the system's separator.
std::string Native(const std::string& relative);

void MakeDir(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes = "");
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
void RemoveTree(const std::string& path);

// A folder, or an empty file, at `relative` below `root`, given in UTF-8 with
// '/' separators: the system's own spelling of names the code page may lack.
// On Windows made with the wide calls, so any name the file system holds
// can be made; on POSIX the bytes are the name.
void MakeDirUtf8(const std::string& root, const std::string& relative);
void WriteFileUtf8(const std::string& root, const std::string& relative);

// Sets the times of a file as 100-ns ticks since 1601 UTC. A zero value leaves
// that time as it is; the creation time can only be set on Windows.
void SetFileTimes(const std::string& path, uint64_t creationTicks, uint64_t accessTicks,
                  uint64_t writeTicks);

// The number of handles (file descriptors on POSIX) the process holds open;
// 0 where the system cannot tell (Wine).
int OpenHandleCount();

// The number of threads the process runs; 0 where the system cannot tell.
int ThreadCount();

// Makes `tz` (a zone name such as "America/New_York") the local time zone of
// the process where the system can change it (POSIX); on Windows the zone is
// fixed at start-up, so this only tells whether the TZ it was started with is
// `tz`. False when the zone is not in force.
bool UseTimeZone(const std::string& tz);

// Makes `link` a symbolic link to the folder `target`; false where the system
// or the file system cannot.
bool MakeFolderLink(const std::string& target, const std::string& link);

}  // namespace testtree
