// Local file-system operations of the FTP commands: what a path is, delete, create and
// remove folders, rename without overwriting, and reading a folder's entries. stat()
// follows symbolic links; anything that is neither a regular file nor a folder counts
// as offline and is refused by the commands.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace vemo {

enum class PathKind { Missing, File, Folder, Offline };

struct PathInfo {
  PathKind kind = PathKind::Missing;
  std::uint64_t size = 0;
  std::time_t modified = 0;
};

struct FolderEntry {
  std::string name;
  PathInfo info;
};

// stat() of the path (following links); Missing when it fails or the path is empty.
PathInfo pathInfo(const std::string& path);
inline PathKind pathKind(const std::string& path) {
  return pathInfo(path).kind;
}

bool removeFile(const std::string& path);    // unlink
bool createFolder(const std::string& path);  // mkdir 0777 (umask applies), one level
bool removeFolder(const std::string& path);  // rmdir; fails unless empty

// Moves a file to `to`; fails, changing nothing, when `to` exists. Within one file
// system the move is atomic (renameat2 RENAME_NOREPLACE, or link and unlink where the
// file system lacks it); across file systems the file is copied, then deleted.
bool moveFileNoReplace(const std::string& from, const std::string& to);

// The entries of a folder in the order the file system returns them, without "." and
// "..". Entries whose stat() fails (dangling links, races) are left out. Empty when the
// folder cannot be read.
std::vector<FolderEntry> readFolder(const std::string& path);

}  // namespace vemo
