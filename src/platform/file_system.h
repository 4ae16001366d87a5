// Local file-system operations of the FTP commands: what a path is, delete, create and
// remove folders, rename without overwriting, and reading a folder's entries. stat()
// follows symbolic links; anything that is neither a regular file nor a folder counts
// as offline and is refused by the commands.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace vemo {

enum class PathKind { Missing, File, Folder, Offline };

struct PathInfo {
  PathKind kind = PathKind::Missing;
  std::uint64_t size = 0;
  std::time_t modified = 0;
  // Together they name the file itself, whatever path leads to it.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // The file-type bits of the mode (S_IFMT): which kind of offline entry it is.
  std::uint32_t typeBits = 0;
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

bool removeFile(const std::string& path);  // unlink
// Creates an empty file where nothing is yet (mode 0666, umask applies); false when the
// name exists or the file cannot be made.
bool createNewFile(const std::string& path);
bool createFolder(const std::string& path);  // mkdir 0777 (umask applies), one level
bool removeFolder(const std::string& path);  // rmdir; fails unless empty

// How setting a modification time went.
enum class TimeSet { kSet, kFailed, kOutOfRange };

// Sets the modification time (the access time stays). kOutOfRange when the file system
// cannot hold that time (it would store a different one: ext4 keeps 1901..2446): the
// old time is put back.
TimeSet setModifiedTime(const std::string& path, std::time_t modified);

// Moves a file to `to`; fails, changing nothing, when `to` exists. Within one file
// system the move is atomic (renameat2 RENAME_NOREPLACE, or link and unlink where the
// file system lacks it); across file systems the file is copied, then deleted.
bool moveFileNoReplace(const std::string& from, const std::string& to);

// Moves a folder (with everything in it) to `to` within its file system; fails,
// changing nothing, when `to` exists, lies on another file system, or inside the folder.
bool moveFolderNoReplace(const std::string& from, const std::string& to);

// The entries of a folder in the order the file system returns them, without "." and
// "..". Entries whose stat() fails (dangling links, races) are left out. Empty when the
// folder cannot be read.
std::vector<FolderEntry> readFolder(const std::string& path);

// A folder read one entry at a time, as readFolder reads it whole: a folder of any size
// costs one entry's memory. The folder stays open until the reader goes.
class FolderReader {
 public:
  explicit FolderReader(const std::string& path);
  ~FolderReader();
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;

  // False when the folder could not be opened (it then has no entries).
  bool isOpen() const { return folder_ != nullptr; }
  // The next entry in the file system's order, without "." and ".." and without entries
  // that vanished before their stat(); empty at the end.
  std::optional<FolderEntry> next();

 private:
  DIR* folder_;
};

}  // namespace vemo
