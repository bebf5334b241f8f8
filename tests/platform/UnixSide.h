// Changes to a test tree made from the POSIX side of its file system:
// natively by the system calls, under Wine by a POSIX shell on the folder
// Wine maps. So a Windows test can make what Windows cannot: names with '*'
// or '?', and symbolic links as Wine shows them. Paths are texts of the build
// (the code page on Windows); names are bytes as POSIX keeps them (UTF-8).
#pragma once

#include <string>

namespace unixside {

// False where there is no POSIX side (Windows itself); the other calls
// throw std::runtime_error there, and when a change fails.
bool Available();

// Makes the folder `name` in the folder `parent`, with an empty file `file`
// in it.
void MakeFolderWithFile(const std::string& parent, const std::string& name, const std::string& file);

// Moves the folder `folder` to `away` and puts a symbolic link to the folder
// `target` where it was.
void SwapForLink(const std::string& folder, const std::string& away, const std::string& target);

// Moves the file `path` to `away` and makes a new file `path` holding
// `text`.
void SwapFile(const std::string& path, const std::string& away, const std::string& text);

// Removes `path` with everything below it, whatever the names.
void RemoveTree(const std::string& path);

// The path POSIX knows `path` by (its folder must exist).
std::string PosixPath(const std::string& path);

// Makes `path` a symbolic link whose text is `text`, as POSIX keeps it.
void MakeLink(const std::string& path, const std::string& text);

// True when `path` is a symbolic link whose text is `text`.
bool IsLinkTo(const std::string& path, const std::string& text);

}  // namespace unixside
