// Directory listings as LIST and NLST send them: Unix-style long lines with fixed
// permission texts and the user's name as owner and group, or bare names. The root of
// the virtual tree lists the account's folders; any other directory lists a local folder.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "accounts/account.h"

namespace vemo {

struct ListingEntry {
  std::string name;
  bool isDirectory = false;
  std::uint64_t size = 0;
  std::time_t modified = 0;
};

// One long line, CR LF included. Folders show size 0 and "Mon DD  YYYY", everything
// else its size and "Mon DD HH:MM", in local time with English month names.
std::string longListingLine(const std::string& userName, const ListingEntry& entry);
// The name and CR LF.
std::string shortListingLine(const std::string& name);

// The entries of a local folder in the file system's order, without "." and "..";
// names beginning with a dot only when `showHidden`. A folder that cannot be read
// gives an empty text.
std::string listDirectory(const std::string& userName, const std::string& localFolder,
                          bool longFormat, bool showHidden);

// The virtual root: one entry per account folder that exists, in the account's order,
// named by the folder's last path component.
std::string listRoot(const std::string& userName, const std::vector<AccountDirectory>& directories,
                     bool longFormat);

}  // namespace vemo
