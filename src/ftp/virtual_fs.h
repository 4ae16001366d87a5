// The virtual tree an account sees: its root holds one entry per account folder, named
// by the folder's last path component (or any byte tail of its path). These functions
// turn a command argument into a normalised virtual path and the local path behind it,
// and look up the permission bits of a local path. The pure forms work on the
// account's folders so they can be tried without a session.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "accounts/account.h"

namespace vemo {

class FtpSession;
struct SessionState;

// A virtual path with the local path it maps to; the local path is empty for the root,
// for an empty path, and for a first segment that names no folder of the account.
struct ResolvedPath {
  std::string virtualPath;
  std::string localPath;
};

// The last path component of an account folder ("/srv/ftp/pub" -> "pub"); empty for "/".
std::string folderDisplayName(const std::string& folderPath);

// The path of the account folder that answers to `segment`, or empty. A folder answers
// when its path is longer than the name and ends with exactly its bytes; a folder whose
// last component equals the name is preferred over one that merely ends with it, so the
// names of the root listing always lead to the folder listed under them.
std::string findDirectoryPath(const std::vector<AccountDirectory>& directories,
                              const std::string& segment);

// Removes every "." and ".." segment (".." drops the segment before it and never climbs
// above "/"); other segments, empty ones included, stay as they are. A path ending in
// a dot segment keeps a trailing "/". A path not beginning with "/" is taken from the
// root.
std::string normalizeVirtualPath(const std::string& path);

// Normalises `path` and maps it to its local path.
ResolvedPath resolvePath(const std::vector<AccountDirectory>& directories, const std::string& path);

// The virtual path of a command argument: absolute when it begins with "/", else below
// `currentDirectory`; a NUL byte stands for LF. An empty argument gives an empty path.
ResolvedPath buildPath(const std::vector<AccountDirectory>& directories,
                       const std::string& currentDirectory, const std::string& argument);

// True when two local paths name the same place once repeated and trailing "/" are
// set aside ("/srv//pub/" and "/srv/pub").
bool isSameLocalPath(const std::string& a, const std::string& b);

// A path as a session's account sees it: the normalised virtual path, the local path
// behind it (empty as in ResolvedPath) and the account's permission bits there (0 for
// an empty local path).
struct SessionPath {
  std::string virtualPath;
  std::string localPath;
  std::uint32_t permissions = 0;
  // The local path is one of the account's own folders (an entry of the virtual root, or
  // a folder of the account reached through another one). Whatever the rights say, such
  // a folder is never removed, renamed or replaced through FTP.
  bool accountFolder = false;
};

// Session forms: the account's folders are looked up by the session's user name at each
// call, so edited folders and rights take effect at once.
SessionPath resolveVirtualPath(FtpSession& session, SessionState& state, const std::string& path);
SessionPath resolveArgument(FtpSession& session, SessionState& state, const std::string& argument);

}  // namespace vemo
