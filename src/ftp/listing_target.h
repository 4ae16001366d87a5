// What LIST and NLST are asked to list: the option words and the path of their
// argument, the wildcard names that pick entries, and what the path names in the
// account's virtual tree. Pure functions over the account's folders, so they can be
// tried without a session; the rights are checked by the command itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "accounts/account.h"

namespace vemo {

// Leading words that begin with "-" are options; the rest of the line, spaces
// included, is the path. Of the options only "-la" has a meaning (dot names are
// shown); clients send others ("-l", "-a", "-al", "-R") out of habit.
struct ListingRequest {
  bool showHidden = false;
  std::string path;  // empty: the current folder
};
ListingRequest parseListingArgument(const std::string& argument);

// True when a name holds "*" or "?", the two wildcards a listing path may end in.
bool hasWildcard(std::string_view name);

// "*" matches any run of bytes, "?" any one byte, every other byte itself; the whole
// name must match. As in a Unix shell, a name's leading dot is matched only by a dot
// written at the start of the pattern, unless `dotNames`.
bool wildcardMatch(std::string_view pattern, std::string_view name, bool dotNames);

enum class ListingTargetKind {
  kRoot,           // the virtual root
  kRootPattern,    // account folders whose names match `pattern`
  kFolder,         // the folder `localPath`
  kFolderPattern,  // the entries of the folder `localPath` whose names match `pattern`
  kFile,           // the one entry `localPath`
  kMissing,        // nothing of that name
};

struct ListingTarget {
  ListingTargetKind kind = ListingTargetKind::kMissing;
  std::string localPath;
  // For a file, a pattern or a missing name: the local folder that holds it, as listing
  // that folder from inside would name it, whose list right it answers to. Empty when
  // that folder is the root or names nothing.
  std::string parentPath;
  std::string pattern;
  // The path as written up to its last "/" ("sub/" for "sub/*.txt"): names-only lines
  // of files and pattern matches carry it, so each line can be fetched as it stands.
  std::string namePrefix;
};

// Resolves `path` (absolute, or below `currentDirectory`) as CWD does, and looks at
// the local file system to see what it names.
ListingTarget findListingTarget(const std::vector<AccountDirectory>& directories,
                                const std::string& currentDirectory, const std::string& path);

}  // namespace vemo
